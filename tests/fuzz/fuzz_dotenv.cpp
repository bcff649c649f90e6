// The environment file parser. Properties: any text either parses or fails naming one of its
// lines; each name occurs once; a comment and a blank line at the end change nothing; and the
// settings read, written back as single-quoted settings, read back the same.
#include <string>
#include <string_view>

#include "platform/dotenv/dotenv.h"
#include "property.h"

namespace {

using platform::Result;
using platform::dotenv::parse;
using platform::dotenv::Values;

bool sameOutcome(const Result<Values>& a, const Result<Values>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error().text() == b.error().text();
}

// Whether NAME='value' on a line of its own gives exactly this name and value: single quotes
// keep the value as it is, but not a quote, a line break or a comment sign in it.
bool writable(std::string_view name, std::string_view value) {
  if (name.find_first_of("=:#\n") != std::string_view::npos || name.starts_with("export") ||
      name.starts_with(' ') || name.ends_with(' '))
    return false;
  return value.find_first_of("'\n#") == std::string_view::npos &&
         name.size() + value.size() + 3 <= 65535;
}

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    std::size_t lf = text.find('\n', at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  Result<Values> values = parse(content);

  if (!values) {
    const std::string& text = values.error().text();
    fuzz::require(text.starts_with("line "), "an error names its line");
    std::size_t line = std::stoul(text.substr(5));
    fuzz::require(line >= 1 && line <= lineCount(content), "the line named is in the file");
    return 0;
  }

  for (std::size_t i = 0; i < values->size(); ++i)
    for (std::size_t j = i + 1; j < values->size(); ++j)
      fuzz::require((*values)[i].first != (*values)[j].first, "each name occurs once");

  if (content.empty() || content.ends_with('\n'))
    fuzz::require(sameOutcome(values, parse(std::string(content) + "# note\n\n")),
                  "a comment and a blank line change nothing");

  std::string written;
  Values expected;
  for (const auto& [name, value] : *values) {
    if (!writable(name, value)) continue;
    written += name + "='" + value + "'\n";
    expected.emplace_back(name, value);
  }
  Result<Values> reread = parse(written);
  fuzz::require(reread.has_value() && *reread == expected,
                "settings written back single-quoted read back the same");
  return 0;
}
