// The streaming multipart/form-data parser. The input is a byte choosing the field memory
// limit, the piece sizes (see property.h), the boundary on a line of its own, then the body.
// Properties: the body gives the same fields, error and end whole, in the chosen pieces and
// byte by byte; every value is bytes of the body; the fields stay within the limit; and
// nothing after the closing delimiter changes anything.
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/multipart.h"
#include "property.h"

namespace {

using platform::http::MultipartFormParser;
using platform::http::Values;

struct Outcome {
  Values fields;
  std::string error;
  bool done = false;

  bool operator==(const Outcome&) const = default;
};

Outcome parse(std::string_view boundary, std::size_t limit,
              const std::vector<std::string_view>& pieces) {
  MultipartFormParser parser(boundary, limit);
  std::string error;
  for (std::string_view piece : pieces) {
    error = parser.feed(piece).text();
    if (!error.empty() || parser.done()) break;
  }
  if (error.empty()) error = parser.finish().text();
  Outcome outcome{parser.fields(), error, parser.done()};
  // Whatever follows the end is ignored, and a failed parser keeps its first error.
  std::string later =
      parser.feed("\r\n--" + std::string(boundary) + "\r\nno header\r\n\r\n").text();
  fuzz::require(later == error, "input after the end is ignored");
  fuzz::require(parser.fields() == outcome.fields, "input after the end adds no field");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  unsigned char limitChoice = input.byte();
  std::size_t limit = limitChoice == 0 ? std::size_t{32} << 20 : std::size_t{limitChoice} * 4;
  std::vector<std::size_t> sizes = input.pieceSizes();
  std::string_view boundary = input.line();
  if (boundary.empty() || boundary.size() > 70) return 0;
  std::string_view body = input.rest();

  Outcome whole = parse(boundary, limit, {body});
  fuzz::require(parse(boundary, limit, fuzz::cut(body, sizes)) == whole,
                "the chosen pieces give what the whole body gives");
  fuzz::require(parse(boundary, limit, fuzz::cut(body, {1})) == whole,
                "single bytes give what the whole body gives");

  std::size_t kept = 0;
  for (const auto& [name, value] : whole.fields) {
    fuzz::require(body.find(value) != std::string_view::npos, "a value is bytes of the body");
    kept += name.size() + value.size();
  }
  fuzz::require(kept <= limit, "the fields stay within the limit");
  return 0;
}
