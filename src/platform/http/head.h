// Reading and checking a request head before any handler runs: the parser, the target, and
// the framing of the body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/http/request.h"

namespace platform::http {

// The request parser the server reads with. It refuses a field that the header container can't
// hold (names and values under 64 KiB) as too large, where the container would throw.
class RequestParser : public beast::http::request_parser<beast::http::buffer_body> {
  void on_field_impl(beast::http::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override;
};

struct Target {
  std::string path;      // percent-decoded
  std::string rawQuery;  // as sent, without "?"
};

// Splits a request target (origin form, or absolute form) into its decoded path and raw query;
// nothing when it is malformed (no path, a bad escape).
std::optional<Target> parseTarget(std::string_view target);

// The body's framing must be one the server reads exactly as a proxy in front of it would:
// no Transfer-Encoding, or the single coding "chunked". Returns 0 for such a request, 501 for a
// coding the server does not implement, 400 for a list no one can frame a body by (chunked not
// last or more than once, an empty or malformed element, or any coding in HTTP/1.0).
int checkTransferEncoding(const RequestHeader& header);

}  // namespace platform::http
