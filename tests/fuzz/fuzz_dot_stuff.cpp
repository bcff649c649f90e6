// Dot-stuffing of the message text sent after DATA. Properties: what it writes is CR LF lines
// ending in the line "." and no line before it is "." alone; every LF follows a CR; a CR LF in
// the text is sent as it is, and at most one CR is added before an LF; and un-stuffing what it
// wrote, as the relay does, gives the text back, but for the CRs at line ends.
#include <string>
#include <string_view>
#include <vector>

#include "platform/smtp.h"
#include "property.h"

namespace {

// The text with every run of CRs just before an LF dropped.
std::string withBareLineEnds(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      while (out.ends_with('\r')) out.pop_back();
    out += c;
  }
  return out;
}

// The number of CRs just before each LF, in turn.
std::vector<std::size_t> crRuns(std::string_view text) {
  std::vector<std::size_t> runs;
  std::size_t crs = 0;
  for (char c : text) {
    if (c == '\n') runs.push_back(crs);
    crs = c == '\r' ? crs + 1 : 0;
  }
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string sent = platform::smtp::dotStuff(text);

  fuzz::require(sent.ends_with("\r\n.\r\n"), "the data ends in the line .");
  for (std::size_t i = 0; i < sent.size(); ++i)
    fuzz::require(sent[i] != '\n' || (i > 0 && sent[i - 1] == '\r'), "every LF follows a CR");

  // Un-stuffing, as the relay reads the data: CR LF lines up to the line ".", each losing a
  // leading dot.
  std::string received;
  std::string_view rest = sent;
  for (;;) {
    std::size_t end = rest.find("\r\n");
    fuzz::require(end != std::string_view::npos, "the data ends with a whole line");
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (line == ".") break;
    if (line.starts_with('.')) line.remove_prefix(1);
    received.append(line).append("\r\n");
  }
  fuzz::require(rest.empty(), "no line holding only . comes before the end");
  // The text's last line ends where the data adds its line end: after a final CR, that CR is
  // the line end's.
  std::string lines = std::string(text) + (text.ends_with('\n') ? "" : "\n");
  fuzz::require(withBareLineEnds(received) == withBareLineEnds(lines),
                "un-stuffing gives the text back");

  std::vector<std::size_t> sentRuns = crRuns(received), textRuns = crRuns(lines);
  fuzz::require(sentRuns.size() == textRuns.size(), "each line end of the text is one line end");
  for (std::size_t i = 0; i < sentRuns.size(); ++i) {
    bool added = sentRuns[i] == textRuns[i] + 1 && textRuns[i] != 1;
    fuzz::require(sentRuns[i] == textRuns[i] || added,
                  "a CR LF is sent as it is, and at most one CR is added");
  }
  return 0;
}
