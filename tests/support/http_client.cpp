/*
 * Speaks HTTP over plain blocking sockets, so tests control the bytes sent and see how the server
 * treats the connection. Connection appends what it reads to buffer_, and receive() cuts one
 * response off its front, leaving later bytes for the next call. The free functions open a fresh
 * connection for each exchange. Socket time limits keep a silent server from hanging a test: a
 * read that times out ends like a closed stream.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "platform/http/escape.h"

namespace test_support {

std::string HttpResponse::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

Connection::Connection(const std::string& host, int port, std::chrono::milliseconds limit) {
  sockaddr_storage addr{};
  socklen_t len;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    // Host is neither kind of literal and no name lookup is done, so fd_ stays -1 and connected()
    // is false.
    return;
  }
  fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The part below a second, in microseconds: a limit of 1500 ms gives tv_sec 1 and tv_usec
  // 500000.
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error return; otherwise SIGPIPE would kill the test process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Connection::fill() {
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

HttpResponse Connection::receive(bool head) {
  HttpResponse res;
  std::size_t end;
  // The end of the headers may arrive split over several reads, so the whole buffer is searched
  // again after each. If the stream ends first, status stays 0.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return res;
  std::string head_text = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  std::size_t lineEnd = head_text.find("\r\n");
  res.statusLine = head_text.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code starts at index 9 and ends at 12, the shortest line accepted
  // here.
  if (res.statusLine.size() >= 12) res.status = std::atoi(res.statusLine.c_str() + 9);
  std::size_t pos = lineEnd == std::string::npos ? head_text.size() : lineEnd + 2;
  while (pos < head_text.size()) {
    std::size_t next = head_text.find("\r\n", pos);
    if (next == std::string::npos) next = head_text.size();
    std::string line = head_text.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      res.headers.emplace(name, v == std::string::npos ? "" : line.substr(v));
    }
    pos = next + 2;
  }
  // These replies end with their headers. Waiting for a body would block until the time limit or
  // swallow the next response, such as the final one after a 100.
  if (head || res.status == 204 || res.status == 304 || res.status / 100 == 1) return res;
  if (res.has("content-length")) {
    std::size_t length = std::stoul(res.header("content-length"));
    // A close or time-out ends the wait early, so body can be shorter than Content-Length
    // announced.
    while (buffer_.size() < length)
      if (!fill()) break;
    res.body = buffer_.substr(0, length);
    buffer_.erase(0, std::min(length, buffer_.size()));
  } else {
    // Without a length, the body runs until the server closes or the limit passes.
    while (fill()) {
    }
    res.body = std::move(buffer_);
    buffer_.clear();
  }
  return res;
}

bool Connection::closedByPeer() {
  char c;
  ssize_t n = ::recv(fd_, &c, 1, 0);
  // The probe may have taken a byte of a response; keeping it lets a later receive() parse that
  // response whole.
  if (n > 0) buffer_ += c;
  // A time-out also gives a negative n, but with another errno, so a connection still open counts
  // as not closed.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

void Connection::halfClose() { ::shutdown(fd_, SHUT_WR); }

std::string Connection::receiveAll() {
  while (fill()) {
  }
  return std::exchange(buffer_, {});
}

std::string sendThenHalfClose(int port, const std::string& bytes) {
  Connection c("127.0.0.1", port);
  if (!c.send(bytes)) return "";
  c.halfClose();
  return c.receiveAll();
}

std::string formEncode(std::string_view text) {
  // For example, "a b&c" becomes "a%20b%26c".
  return platform::http::percentEncode(text, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

HttpResponse request(int port, const std::string& method, const std::string& target,
                     const std::string& body, const std::string& extraHeaders) {
  Connection c("127.0.0.1", port);
  std::string req = method + " " + target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
  // A POST with an empty body still announces a length of 0.
  if (!body.empty() || method == "POST")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  if (!c.send(req)) return {};
  return c.receive(method == "HEAD");
}

HttpResponse getWithBodyThatNeverComes(int port, const std::string& target, const std::string& name,
                                       const std::string& value) {
  Connection c("127.0.0.1", port, std::chrono::seconds(5));
  if (!c.send("GET " + target +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
              "Content-Length: 33554432\r\n\r\n--b0\r\nContent-Disposition: form-data; name=\"" +
              name + "\"\r\n\r\n" + value))
    return {};
  return c.receive();
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is left at 0, which makes bind pick a free one; getsockname then reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace test_support
