// The request head as the server reads it: its parser with the server's limits, then the target
// split into a decoded path and a raw query. The input is the piece sizes (see property.h), then
// the bytes that arrive. Properties: the head reads the same (fields, where it ends, or the error;
// a head cut short may fail either way) whole, in the chosen pieces and byte by byte; no field is
// longer than the server keeps; a decoded path starts with "/"; a path and query encoded again
// decode the same; and decoding gives back any bytes encoded.
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/escape.h"
#include "platform/http/head.h"
#include "platform/http/limits.h"
#include "property.h"

namespace {

using platform::http::parseTarget;
using Parser = platform::http::RequestParser;

std::optional<std::string> decodePath(std::string_view escaped) {
  auto path = platform::http::percentDecode(escaped, platform::http::Plus::literal);
  if (!path) return std::nullopt;
  return std::move(*path);
}
namespace bhttp = boost::beast::http;

struct Head {
  std::string error;
  std::size_t consumed = 0;  // where the head ends: the body starts there
  std::vector<std::pair<std::string, std::string>> fields;
  std::string method, target;
  unsigned version = 0;

  bool operator==(const Head&) const = default;
};

// The same head, or the same refusal. A head cut short may be refused as malformed when it
// arrives at once, and as cut short when the parser waited for its end.
bool sameHead(const Head& a, const Head& b) {
  const std::string cutShort = boost::beast::error_code(bhttp::error::partial_message).message();
  if (!a.error.empty() && !b.error.empty() && (a.error == cutShort || b.error == cutShort))
    return true;
  return a == b;
}

// Reads the head as the server's read of a head does, from bytes that arrive in pieces.
Head readHead(const std::vector<std::string_view>& pieces) {
  Parser parser;
  parser.header_limit(platform::http::Limits{}.maxHeaderBytes);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  Head head;
  std::string buffered;
  boost::beast::error_code ec;
  for (std::string_view piece : pieces) {
    buffered += piece;
    while (!buffered.empty() && !ec && !parser.is_header_done()) {
      std::size_t n = parser.put(boost::asio::buffer(buffered), ec);
      buffered.erase(0, n);
      head.consumed += n;
      if (ec == bhttp::error::need_more) {
        ec = {};
        break;
      }
    }
    if (ec || parser.is_header_done()) break;
  }
  if (!ec && !parser.is_header_done() && parser.got_some()) parser.put_eof(ec);
  if (ec) {
    head.error = ec.message();
    return head;
  }
  if (!parser.is_header_done()) return head;
  const auto& header = parser.get();
  for (const auto& field : header)
    head.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  head.method = std::string(header.method_string());
  head.target = std::string(header.target());
  head.version = header.version();
  return head;
}

bool isUnreservedOrSlash(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

bool keepNothing(unsigned char) { return false; }

void checkTarget(std::string_view target) {
  auto decoded = parseTarget(target);
  if (!decoded) return;
  fuzz::require(decoded->path.starts_with('/'), "a decoded path starts with /");
  std::string again = platform::http::percentEncode(decoded->path, isUnreservedOrSlash);
  if (!decoded->rawQuery.empty()) again += "?" + decoded->rawQuery;
  auto redecoded = parseTarget(again);
  fuzz::require(
      redecoded && redecoded->path == decoded->path && redecoded->rawQuery == decoded->rawQuery,
      "a path and query encoded again decode the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  std::vector<std::size_t> sizes = input.pieceSizes();
  std::string_view bytes = input.rest();

  Head whole = readHead({bytes});
  fuzz::require(sameHead(readHead(fuzz::cut(bytes, sizes)), whole),
                "the chosen pieces give the head the whole gives");
  fuzz::require(sameHead(readHead(fuzz::cut(bytes, {1})), whole),
                "single bytes give the head the whole gives");
  for (const auto& [name, value] : whole.fields)
    fuzz::require(name.size() < 65535 && value.size() < 65535,
                  "no field is longer than the header container holds");

  if (!whole.target.empty()) checkTarget(whole.target);
  // The decoding on its own, beyond the bytes the head parser lets through.
  checkTarget(bytes);
  auto decoded = decodePath(platform::http::percentEncode(bytes, keepNothing));
  fuzz::require(decoded && *decoded == bytes, "decoding gives back any bytes encoded");
  return 0;
}
