/*
 * Plays the server side of SMTP from a script on one background thread. The constructor listens
 * and starts acceptLoop, which spawns a serve coroutine per connection; serve cuts the bytes into
 * lines, has Conversation answer them and sends the replies. The test's thread shares the script,
 * sessions and messages with that thread under mutex_, and waits on changed_ for news. The lock is
 * never held across a co_await, and script() takes it itself, so it must not be held at that call.
 */
#include "support/scripted_relay.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include <cctype>
#include <utility>

#include "support/run_task.h"

namespace test_support {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using platform::Task;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The relay's side of one connection, apart from the socket: what to answer to each line.
class Conversation {
 public:
  std::string greet(const RelayScript& script) { return say(script.greeting); }

  // The reply to one line from the client (without its CR LF), CR LF included; empty when the
  // relay says nothing.
  std::string answer(const std::string& line, const RelayScript& script) {
    // Between the DATA reply and the lone dot every line is message text, even one that reads
    // QUIT.
    if (inData_) return dataLine(line, script);
    std::string verb = upper(std::string_view(line).substr(0, 4));
    if (verb == "EHLO") return say(script.ehlo);
    if (verb == "HELO") return say(script.helo);
    if (verb == "MAIL") {
      message_ = RelayMessage{};
      message_.mail = line;
      return say(script.mail);
    }
    if (verb == "RCPT") {
      message_.rcpt.push_back(line);
      return say(script.rcpt);
    }
    if (verb == "DATA") {
      std::string reply = say(script.data);
      // Text follows only when the reply actually sent starts with 3; after a refusal such as 554,
      // or in silence, the next line is read as a command again.
      inData_ = reply.starts_with('3');
      return reply;
    }
    if (verb == "QUIT") {
      std::string reply = say(script.quit);
      // A silent relay has not said goodbye, so it reads on until the client hangs up.
      finished_ = !silent_;
      return reply;
    }
    if (verb == "RSET") message_ = RelayMessage{};
    if (verb == "RSET" || verb == "NOOP") return say("250 2.0.0 ok");
    return say("502 5.5.2 command not recognised");
  }

  // Whether the relay has answered QUIT and is done with the connection.
  bool finished() const { return finished_; }

  // The message whose data has just ended, once.
  std::optional<RelayMessage> takeMessage() { return std::exchange(complete_, std::nullopt); }

 private:
  // Silence sticks: one empty reply mutes the later ones too, while lines are still parsed and
  // messages still collected.
  std::string say(const std::string& reply) {
    if (reply.empty()) silent_ = true;
    return silent_ ? std::string() : reply + "\r\n";
  }

  std::string dataLine(const std::string& line, const RelayScript& script) {
    if (line == ".") {
      inData_ = false;
      message_.data += ".\r\n";
      // Set whatever the reply will be, so a message counts as received even if dataEnd refuses it
      // or is empty.
      complete_ = std::exchange(message_, RelayMessage{});
      return say(script.dataEnd);
    }
    message_.data += line + "\r\n";
    // A client doubles a leading dot: "..a" stays "..a" in data and becomes ".a" in content.
    message_.content += (line.starts_with('.') ? line.substr(1) : line) + "\r\n";
    return {};
  }

  RelayMessage message_;
  std::optional<RelayMessage> complete_;
  bool inData_ = false;
  bool silent_ = false;
  bool finished_ = false;
};

}  // namespace

ScriptedRelay::ScriptedRelay(RelayScript script, unsigned short port) : script_(std::move(script)) {
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  // Tests that take turns on one fixed port must not wait for the last one's TIME_WAIT.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (ec) {
    error_ =
        platform::Error("relay: listen 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    return;
  }
  // rethrow lets a coroutine's exception out of io_.run() on the thread below, where nothing
  // catches it, so the test program ends.
  asio::co_spawn(io_, acceptLoop(), rethrow);
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedRelay::~ScriptedRelay() {
  io_.stop();
  // The thread uses the members, so it must end before they are destroyed; after a failed listen
  // there is none to join.
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedRelay::address() const { return "127.0.0.1:" + std::to_string(port_); }

void ScriptedRelay::setScript(RelayScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

RelayScript ScriptedRelay::script() const {
  std::lock_guard lock(mutex_);
  return script_;
}

std::size_t ScriptedRelay::connectionCount() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::string ScriptedRelay::received(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < sessions_.size() ? sessions_[connection].received : std::string();
}

bool ScriptedRelay::waitForClose(std::size_t connection, Duration limit) const {
  std::unique_lock lock(mutex_);
  // closed is also set when the relay itself hangs up after QUIT.
  return changed_.wait_for(
      lock, limit, [&] { return connection < sessions_.size() && sessions_[connection].closed; });
}

std::optional<RelayMessage> ScriptedRelay::waitForMessage(std::size_t index, Duration limit) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return index < messages_.size(); })) {
    return std::nullopt;
  }
  return messages_[index];
}

Task<void> ScriptedRelay::acceptLoop() {
  for (;;) {
    error_code ec;
    tcp::socket socket =
        co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      // serve gets an index, not a reference, because sessions_ may move its elements as it grows.
      index = sessions_.size();
      sessions_.emplace_back();
    }
    asio::co_spawn(io_, serve(std::move(socket), index), rethrow);
  }
}

Task<void> ScriptedRelay::serve(tcp::socket socket, std::size_t index) {
  Conversation conversation;
  std::string out = conversation.greet(script());
  std::string pending;  // received bytes not yet taken as lines
  char chunk[4096];
  error_code ec;
  for (;;) {
    if (!out.empty()) {
      co_await asio::async_write(socket, asio::buffer(out),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      out.clear();
    }
    if (conversation.finished()) break;
    std::size_t n = co_await socket.async_read_some(asio::buffer(chunk),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    {
      std::lock_guard lock(mutex_);
      sessions_[index].received.append(chunk, n);
    }
    changed_.notify_all();
    pending.append(chunk, n);
    std::size_t end;
    // One read may bring several lines or part of one; replies to several go out in a single
    // write, and an unfinished line waits in pending.
    while (!conversation.finished() && (end = pending.find("\r\n")) != pending.npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 2);
      out += conversation.answer(line, script());
      if (std::optional<RelayMessage> message = conversation.takeMessage()) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(*message));
      }
    }
    // Messages are announced before their reply is sent at the top of the loop, so a client that
    // has the reply finds its message stored.
    changed_.notify_all();
  }
  socket.close(ec);
  {
    std::lock_guard lock(mutex_);
    sessions_[index].closed = true;
  }
  changed_.notify_all();
}

}  // namespace test_support
