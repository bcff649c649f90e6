// Request: one HTTP request as a handler sees it: the head, the decoded path and raw query, the
// peer's address, and the body as a stream that is read only when a handler asks for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/http/asio.h"
#include "platform/http/body_budget.h"
#include "platform/http/limits.h"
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

// The answer the server sends in place of the handler's, closing the connection after it: for a
// request whose body it won't take.
struct Refusal {
  int status = 0;
  std::string text;                    // the plain-text body, beginning with the status
  std::chrono::seconds retryAfter{0};  // sent as Retry-After when above zero
};

struct Request {
  const RequestHeader& header;
  std::string path = {};      // percent-decoded URL path
  std::string rawQuery = {};  // the query string as sent, without "?"
  // The peer's IP address ("192.0.2.7", "2001:db8::1"; an IPv4-mapped one as IPv4), or "".
  std::string remoteAddress = {};
  BodyReader& body;
  unsigned short localPort = 0;  // the port the server took the connection on, 0 when unknown

  // Filled by the form parsers on first use (see form.h).
  std::optional<Values> postForm = {};       // URL-encoded body fields
  std::optional<Values> queryForm = {};      // query string fields
  std::optional<Values> multipartForm = {};  // multipart/form-data fields
  Error formError = {};                      // first failure met while parsing the forms

  Limits limits = {};      // the server's, which the form parsers keep to
  BodyHold bodyHeld = {};  // the body bytes the forms hold, counted for the whole process
  std::optional<Refusal> refusal = {};  // set by a form parser that refuses the body

  beast::http::verb method() const { return header.method(); }
};

}  // namespace platform::http
