// ResponseWriter: what a handler answers with. The header may change until the status is sent
// (writeHeader, or the first write); the body is collected and goes out whole after the handler,
// with its Content-Length, so a handler never leaves a half-sent response.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/asio.h"

namespace platform::http {

using Fields = beast::http::fields;

class ResponseWriter {
 public:
  // The header to send; changes made after the status was sent have no effect.
  Fields& header() { return header_; }

  // Sends the status with the header as it stands now; later calls are ignored.
  void writeHeader(int status);

  // Appends bytes to the body, sending status 200 first if no status was sent.
  void write(std::string_view bytes);

  bool headerWritten() const { return status_ != 0; }
  // The status sent, or 200 if none was.
  int status() const { return status_ == 0 ? 200 : status_; }
  // The header as it was when the status was sent (the current one before that).
  const Fields& sentHeader() const { return status_ == 0 ? header_ : sent_; }
  Fields& sentHeader() { return status_ == 0 ? header_ : sent_; }
  std::string& body() { return body_; }

 private:
  Fields header_;
  Fields sent_;
  int status_ = 0;
  std::string body_;
};

}  // namespace platform::http
