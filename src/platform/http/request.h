// Request: one HTTP request as a handler sees it: the head, the decoded path and raw query, the
// peer's address, and the body as a stream that is read only when a handler asks for it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/http/asio.h"
#include "platform/http/values.h"

namespace platform::http {

using RequestHeader = beast::http::request_header<>;

// The request body, delivered in pieces as it arrives from the client.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads the next bytes of the body into buf; 0 means the body has ended.
  virtual Task<Result<std::size_t>> read(std::span<char> buf) = 0;
};

// A body that has already been received in full (no body at all when empty).
class StringBodyReader : public BodyReader {
 public:
  explicit StringBodyReader(std::string data = {}) : data_(std::move(data)) {}
  Task<Result<std::size_t>> read(std::span<char> buf) override;

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

struct Request {
  const RequestHeader& header;
  std::string path = {};      // percent-decoded URL path
  std::string rawQuery = {};  // the query string as sent, without "?"
  // The peer's IP address ("192.0.2.7", "2001:db8::1"; an IPv4-mapped one as IPv4), or "".
  std::string remoteAddress = {};
  BodyReader& body;

  // Filled by the form parsers on first use (see form.h).
  std::optional<Values> postForm = {};       // URL-encoded body fields
  std::optional<Values> queryForm = {};      // query string fields
  std::optional<Values> multipartForm = {};  // multipart/form-data fields
  Error formError = {};                      // first failure met while parsing the forms

  beast::http::verb method() const { return header.method(); }
};

}  // namespace platform::http
