/*
 * Keeps requests with a head the server can't handle away from the handlers, in three steps that
 * share no state. The parser hook turns an oversized field into an error code before it is
 * inserted, the target is cut into path and query, and the Transfer-Encoding fields are reduced to
 * a status, where 0 means go on.
 */
#include "platform/http/head.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/beast/http/error.hpp>

#include "platform/ascii.h"
#include "platform/http/escape.h"

namespace platform::http {
namespace {

namespace bhttp = beast::http;

bool isToken(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return asciiIsAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

void RequestParser::on_field_impl(bhttp::field name, beast::string_view nameText,
                                  beast::string_view value, beast::error_code& ec) {
  constexpr std::size_t most = std::numeric_limits<std::uint16_t>::max() - 2;
  if (nameText.size() > most || value.size() > most) {
    ec = bhttp::error::header_limit;
    return;
  }
  get().insert(name, nameText, value);
}

std::optional<Target> parseTarget(std::string_view target) {
  if (!target.starts_with('/')) {
    // Absolute form: scheme "://" authority, then the path.
    std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    std::size_t slash = target.find_first_of("/?", scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target.starts_with('?')) return std::nullopt;
  }
  std::size_t question = target.find('?');
  // Split first, decode second, so an escaped "?" stays in the path: "/a%3Fb?c=%20" gives the path
  // "/a?b" and the raw query "c=%20".
  auto path = percentDecode(target.substr(0, question), Plus::literal);
  if (!path) return std::nullopt;
  Target t{std::move(*path), {}};
  if (question != std::string_view::npos) t.rawQuery = target.substr(question + 1);
  return t;
}

int checkTransferEncoding(const RequestHeader& header) {
  // Repeated fields count as one list, in the order they were sent.
  auto [first, last] = header.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return 0;
  if (header.version() < 11) return 400;
  std::vector<std::string_view> codings;
  for (auto it = first; it != last; ++it) {
    std::string_view value(it->value().data(), it->value().size());
    for (;;) {
      std::size_t comma = value.find(',');
      std::string_view coding = trimOptionalWhitespace(value.substr(0, comma));
      if (!isToken(coding)) return 400;
      codings.push_back(coding);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  auto isChunked = [](std::string_view coding) { return asciiEqualFold(coding, "chunked"); };
  if (std::count_if(codings.begin(), codings.end(), isChunked) > 1) return 400;
  // end() - 1 is valid because each field adds at least one coding or has already returned 400.
  if (std::any_of(codings.begin(), codings.end() - 1, isChunked)) return 400;
  // Comes after the 400 checks, so "chunked, gzip" is 400 but "gzip, chunked" is 501.
  if (!std::all_of(codings.begin(), codings.end(), isChunked)) return 501;
  return 0;
}

}  // namespace platform::http
