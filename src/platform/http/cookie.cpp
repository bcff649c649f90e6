/*
 * Collects a cookie's values by splitting each Cookie header at ";"; the results are views into
 * header's storage, so header must outlive them unchanged.
 */
#include "platform/http/cookie.h"

#include "platform/ascii.h"

namespace platform::http {

std::vector<std::string_view> cookieValues(const RequestHeader& header, std::string_view name) {
  std::vector<std::string_view> values;
  auto [first, last] = header.equal_range(beast::http::field::cookie);
  for (auto it = first; it != last; ++it) {
    std::string_view rest(it->value().data(), it->value().size());
    while (!rest.empty()) {
      std::size_t end = rest.find(';');
      std::string_view pair = trimOptionalWhitespace(rest.substr(0, end));
      // Moves on before the checks below, so that their continue can't meet the same pair again.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Only the first "=" splits: "a=b=c" has the value "b=c".
      std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos ||
          trimOptionalWhitespace(pair.substr(0, equals)) != name)
        continue;
      std::string_view value = trimOptionalWhitespace(pair.substr(equals + 1));
      // The size test keeps a lone quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      values.push_back(value);
    }
  }
  return values;
}

}  // namespace platform::http
