// Response: what a handler answers with, as a value. The connection sends it whole after the
// handler returns, with its Content-Length, so a handler never leaves a half-sent response.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs/fd.h"
#include "platform/http/asio.h"

namespace platform::http {

using Fields = beast::http::fields;

// Bytes of an open file sent as the body: the connection writes them after the head straight
// from the file to the socket. The descriptor is shared so that a Response stays a copyable
// value; it closes when the last copy goes.
struct FileBody {
  std::shared_ptr<const FileDescriptor> fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  int status = 200;
  // Sent in the order the fields were set.
  Fields header;
  // Left out on the wire for HEAD and for statuses that carry none.
  std::string body;
  // In place of body when set: its length is the Content-Length, and its type is never sniffed.
  std::optional<FileBody> file = {};
};

}  // namespace platform::http
