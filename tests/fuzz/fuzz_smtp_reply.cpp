// The reader of the relay's replies. The input is what the relay sends, taken line by line as the
// client takes it (at each LF, one CR before it dropped). Properties: a reply completes at its
// first line with a space after the code and not before; its code is the first line's, from 100
// to 999; its text is the lines' texts joined by LF; an error names the line that caused it; and
// the extension keywords of the text are words that begin its later lines.
#include <string>
#include <string_view>
#include <vector>

#include "platform/smtp/smtp_protocol.h"
#include "property.h"

namespace {

using platform::Result;
using platform::smtp::ReplyReader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  ReplyReader reader;
  std::vector<std::string_view> lines;
  while (!input.rest().empty()) {
    std::string_view line = input.line();
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    Result<bool> complete = reader.add(line);
    if (!complete) {
      const std::string& error = complete.error().text();
      fuzz::require(
          (error.starts_with("short response: ") || error.starts_with("invalid response code: ")) &&
              error.ends_with(line),
          "an error names the line");
      fuzz::require(line.size() < 4 || (line[3] != ' ' && line[3] != '-') || line[0] < '1' ||
                        line[0] > '9' || line[1] < '0' || line[1] > '9' || line[2] < '0' ||
                        line[2] > '9',
                    "only a line without a code and a separator fails");
      return 0;
    }
    fuzz::require(*complete == (line[3] == ' '), "a reply completes at a space after the code");
    if (*complete) break;
  }
  if (lines.empty() || lines.back()[3] != ' ') return 0;

  const platform::smtp::Reply& reply = reader.reply();
  fuzz::require(reply.code >= 100 && reply.code <= 999 &&
                    std::to_string(reply.code) == lines.front().substr(0, 3),
                "the code is the first line's");
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i].substr(4);
  }
  fuzz::require(reply.text == text, "the text is the lines' texts joined by LF");

  std::vector<std::string> keywords = platform::smtp::extensionKeywords(reply.text);
  fuzz::require(keywords.size() < lines.size(), "at most one keyword per line after the first");
  std::size_t from = 1;
  for (const std::string& keyword : keywords) {
    fuzz::require(!keyword.empty() && keyword.find_first_of(" \n") == std::string::npos,
                  "a keyword is a word");
    while (from < lines.size() && !lines[from].substr(4).starts_with(keyword + ' ') &&
           lines[from].substr(4) != keyword)
      ++from;
    fuzz::require(from < lines.size(), "each keyword begins a later line, in order");
    ++from;
  }
  return 0;
}
