// Dot-stuffing of the message text sent after DATA. Properties: what it writes is CR LF lines
// ending in the line "." and no line before it is "." alone; every CR is followed by an LF and
// every LF follows a CR, so no relay can find another line end in it; and un-stuffing what it
// wrote, as the relay does, gives the text back with each of its line ends (CR LF, a bare CR, a
// bare LF) as CR LF.
#include <string>
#include <string_view>

#include "platform/smtp/smtp_protocol.h"
#include "property.h"

namespace {

// The text with each line end as CR LF, and one more at the end unless it ends with one.
std::string withCrLfLines(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string sent = platform::smtp::dotStuff(text);

  fuzz::require(sent.ends_with("\r\n.\r\n"), "the data ends in the line .");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    fuzz::require(sent[i] != '\n' || (i > 0 && sent[i - 1] == '\r'), "every LF follows a CR");
    fuzz::require(sent[i] != '\r' || (i + 1 < sent.size() && sent[i + 1] == '\n'),
                  "every CR is followed by an LF");
  }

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
  fuzz::require(received == withCrLfLines(text), "un-stuffing gives the text back");
  return 0;
}
