// ScriptedRelay: an SMTP relay for tests. It listens on 127.0.0.1, answers each step with the
// reply its script sets, records every byte it receives and collects the messages. It runs on a
// thread of its own, so a test may block while the code under test talks to it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http/asio.h"

namespace test_support {

// The relay's replies, sent as written plus CR LF (so "250-a\r\n250 b" is a two-line reply).
// An empty reply makes the relay fall silent at that step: it keeps reading and recording, but
// answers nothing more on that connection.
struct RelayScript {
  std::string greeting = "220 relay.test ready";
  std::string ehlo = "250-relay.test greets you\r\n250-8BITMIME\r\n250 SIZE 10485760";
  std::string helo = "250 relay.test";
  std::string mail = "250 2.1.0 sender ok";
  std::string rcpt = "250 2.1.5 recipient ok";
  std::string data = "354 end data with <CR><LF>.<CR><LF>";
  std::string dataEnd = "250 2.0.0 queued";
  std::string quit = "221 2.0.0 bye";
};

// One message as the relay received it.
struct RelayMessage {
  std::string mail;               // the MAIL command line, without CR LF
  std::vector<std::string> rcpt;  // the RCPT command lines, without CR LF
  std::string data;               // the bytes after the DATA reply, up to and including ".\r\n"
  std::string content;            // the message as stored: dots unstuffed, without the end line
};

class ScriptedRelay {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Listens on 127.0.0.1:port (0: a free port); see error() for whether that worked.
  explicit ScriptedRelay(RelayScript script = {}, unsigned short port = 0);
  ~ScriptedRelay();
  ScriptedRelay(const ScriptedRelay&) = delete;
  ScriptedRelay& operator=(const ScriptedRelay&) = delete;

  // Why the relay is not listening; empty when it is.
  const platform::Error& error() const { return error_; }
  unsigned short port() const { return port_; }
  // "127.0.0.1:port", for a client to dial.
  std::string address() const;

  // Replaces the script; steps from now on, on all connections, answer with the new one.
  void setScript(RelayScript script);

  // The connections accepted so far.
  std::size_t connectionCount() const;
  // Every byte received so far on connection (0 is the first accepted), in order.
  std::string received(std::size_t connection) const;
  // Waits up to limit for the client to close connection; returns whether it did.
  bool waitForClose(std::size_t connection, Duration limit) const;
  // Waits up to limit for message number index (0 is the first); returns it if it came.
  std::optional<RelayMessage> waitForMessage(std::size_t index, Duration limit) const;

 private:
  struct Session {
    std::string received;
    bool closed = false;
  };

  platform::Task<void> acceptLoop();
  platform::Task<void> serve(boost::asio::ip::tcp::socket socket, std::size_t index);
  RelayScript script() const;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  platform::Error error_;
  unsigned short port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  RelayScript script_;
  std::vector<Session> sessions_;
  std::vector<RelayMessage> messages_;

  std::thread thread_;
};

}  // namespace test_support
