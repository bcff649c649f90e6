// SMTP client for plain connections: greeting, EHLO with HELO fallback, MAIL, RCPT, DATA with
// dot-stuffing, QUIT. No TLS and no authentication. Every step is a coroutine on the caller's
// executor, so a slow relay holds only the coroutine waiting on it. The protocol's values
// (replies, extensions, the data's bytes) are in smtp_protocol.h; this is the transport. A step
// the relay answers with a 5xx reply fails with a permanent error (Error::isPermanent).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/smtp/smtp_protocol.h"
#include "platform/task.h"

namespace platform::smtp {

// How long the client waits on the relay; running out fails the step and closes the connection.
struct Limits {
  // For the TCP connection; the name lookup before it is bounded by the system's resolver.
  std::chrono::steady_clock::duration connect = std::chrono::seconds(30);
  // For each reply, and for each write to be taken.
  std::chrono::steady_clock::duration reply = std::chrono::seconds(60);
};

// One session with a relay. Movable, not copyable; the connection closes when the client goes.
class Client {
 public:
  // Connects to address ("host:port"), turns on keep-alive and reads the greeting, which must be
  // 220; otherwise closes the connection and returns the error.
  static Task<Result<Client>> dial(asio::any_io_executor executor, std::string address,
                                   Limits limits = {});

  // EHLO with name, or HELO when EHLO is refused; keeps the extensions EHLO lists.
  Task<Error> hello(std::string name = "localhost");
  // MAIL FROM:<from>, with BODY=8BITMIME when the relay lists 8BITMIME; needs 250.
  Task<Error> mail(std::string from);
  // RCPT TO:<to>; needs a code from 250 to 259.
  Task<Error> rcpt(std::string to);
  // DATA (needs 354), then text dot-stuffed and ended; the end needs 250.
  Task<Error> data(std::string text);
  // QUIT (needs 221), then closes the connection.
  Task<Error> quit();
  // Closes the connection; later steps fail.
  Task<void> close();

  // The extension keywords of the last EHLO reply, as the relay sent them.
  const std::vector<std::string>& extensions() const { return extensions_; }
  // Whether the relay listed keyword (case-sensitive).
  bool hasExtension(std::string_view keyword) const;

  Client(Client&&) = default;
  Client& operator=(Client&&) = default;

 private:
  struct Connection;
  explicit Client(std::shared_ptr<Connection> connection);

  // Sends line with CR LF and reads the reply.
  Task<Result<Reply>> command(std::string line);
  // Sends line and checks that the reply's code lies in [low, high].
  Task<Error> expect(std::string line, int low, int high);

  std::shared_ptr<Connection> connection_;
  std::vector<std::string> extensions_;
};

}  // namespace platform::smtp
