// A raw HTTP/1.1 client for tests: sends exactly the bytes a test gives and parses the reply.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace test_support {

struct HttpResponse {
  int status = 0;  // 0 when no reply could be read
  std::string statusLine;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The first value of header name (lower case), or "".
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// A TCP connection to host:port (IPv4 or IPv6 literal) with a receive time limit.
class Connection {
 public:
  Connection(const std::string& host, int port,
             std::chrono::milliseconds limit = std::chrono::seconds(10));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Reads one response; a HEAD response has no body, whatever its Content-Length says.
  HttpResponse receive(bool head = false);
  // True when the server has closed the connection (reads end of stream) within the limit.
  bool closedByPeer();
  // Stops sending; the server sees the end of the request stream.
  void halfClose();
  // Everything the server sends from now until it closes the connection (or the limit passes).
  std::string receiveAll();

 private:
  bool fill();
  int fd_ = -1;
  std::string buffer_;
};

// Sends bytes on a fresh connection to 127.0.0.1:port, then stops sending, and returns all the
// server answers until it closes.
std::string sendThenHalfClose(int port, const std::string& bytes);

// text as a form value: every byte but letters, digits and "-._~" as "%XX", so the server gets
// exactly text back.
std::string formEncode(std::string_view text);

// One request on a fresh connection to 127.0.0.1:port.
HttpResponse request(int port, const std::string& method, const std::string& target,
                     const std::string& body = "", const std::string& extraHeaders = "");

// GET target on a fresh connection to 127.0.0.1:port, with the head of a 32 MiB multipart body
// whose first field, name, begins with value, and no more of it: a page that reads no body
// answers at once, one that reads it never does within the 5 s this waits.
HttpResponse getWithBodyThatNeverComes(int port, const std::string& target, const std::string& name,
                                       const std::string& value);

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

}  // namespace test_support
