// URL-encoded forms and query strings. Properties: cutting the text at a separator gives the
// fields of the two halves in turn and the first of their errors; every error names a bad
// escape; and the fields read, encoded again, read back the same without error.
#include <string>
#include <string_view>

#include "platform/http/escape.h"
#include "platform/http/form.h"
#include "property.h"

namespace {

using platform::Error;
using platform::http::parseQuery;
using platform::http::Values;

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string encode(std::string_view text) {
  return platform::http::percentEncode(text, isUnreserved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Values fields;
  Error error = parseQuery(text, fields);
  fuzz::require(error.text().empty() || error.text().starts_with("invalid URL escape \"%"),
                "an error names the bad escape");

  // The separator nearest the middle.
  std::size_t separator = text.find_first_of("&;", text.size() / 2);
  if (separator != std::string_view::npos) {
    Values halves;
    Error first = parseQuery(text.substr(0, separator), halves);
    Error second = parseQuery(text.substr(separator + 1), halves);
    fuzz::require(halves == fields, "the halves' fields in turn are the whole's");
    const Error& firstError = first.text().empty() ? second : first;
    fuzz::require(firstError.text() == error.text(),
                  "the first error of the halves is the whole's");
  }

  std::string encoded;
  for (const auto& [name, value] : fields) encoded += encode(name) + "=" + encode(value) + "&";
  Values reread;
  Error rereadError = parseQuery(encoded, reread);
  fuzz::require(rereadError.text().empty() && reread == fields,
                "the fields encoded again read back the same");
  return 0;
}
