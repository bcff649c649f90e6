#include "platform/smtp/smtp.h"

#include <algorithm>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "platform/ascii.h"
#include "platform/tcp.h"

namespace platform::smtp {
namespace {

using boost::system::error_code;
using tcp = asio::ip::tcp;
namespace beast = boost::beast;

// Reply lines are short; the bound only keeps a broken relay from filling memory.
constexpr std::size_t maxLineBytes = 64 * 1024;

// The library's reason for ec in lower case, as the system's other error texts read.
std::string reason(const error_code& ec) { return asciiLowerCase(ec.message()); }

bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port"; the host may be an IPv6 address in brackets.
Result<HostPort> splitAddress(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == address.npos) {
    return std::unexpected(Error("smtp: address " + std::string(address) + ": missing port"));
  }
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

// The failure of a step whose reply is reply, or none when its code lies in [low, high]. A 5xx
// reply is a permanent failure: the relay will refuse the same again.
Error check(const Result<Reply>& reply, int low, int high) {
  if (!reply) return reply.error();
  if (reply->code < low || reply->code > high) {
    std::string text = std::to_string(reply->code) + " " + reply->text;
    return reply->code >= 500 && reply->code <= 599 ? Error::permanent(std::move(text))
                                                    : Error(std::move(text));
  }
  return Error();
}

}  // namespace

// The stream and what the session has read. The caller's executor may run on several threads,
// so the stream (and the timer inside it, whose expiry closes the socket) is only touched on the
// strand.
struct Client::Connection {
  Connection(const asio::any_io_executor& executor, std::string address, Limits limits)
      : strand(asio::make_strand(executor)),
        stream(strand),
        address(std::move(address)),
        limits(limits) {}

  asio::strand<asio::any_io_executor> strand;
  beast::tcp_stream stream;
  std::string address;
  Limits limits;
  std::string input;  // bytes received but not yet taken as reply lines
  Error broken;       // why the connection can no longer be used; later steps return it

  Task<Error> connect() { return onStrand(connectHere()); }
  Task<Error> write(std::string bytes) { return onStrand(writeHere(std::move(bytes))); }
  Task<Result<Reply>> readReply() { return onStrand(readReplyHere()); }
  Task<void> close() { return onStrand(closeHere()); }

  template <typename T>
  Task<T> onStrand(Task<T> task) {
    return asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  }

  Error fail(Error err) {
    broken = err;
    return err;
  }

  Task<Error> connectHere() {
    Result<HostPort> target = splitAddress(address);
    if (!target) co_return fail(target.error());
    error_code ec;
    tcp::resolver resolver(strand);
    tcp::resolver::results_type endpoints = co_await resolver.async_resolve(
        target->host, target->port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error("lookup " + target->host + ": " + reason(ec)));
    stream.expires_after(limits.connect);
    co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == beast::error::timeout) {
      co_return fail(Error("smtp: timed out connecting to " + address));
    }
    if (ec) co_return fail(Error("connect " + address + ": " + reason(ec)));
    platform::setKeepAlive(stream.socket().native_handle());
    co_return Error();
  }

  Task<Error> writeHere(std::string bytes) {
    if (broken) co_return broken;
    stream.expires_after(limits.reply);
    error_code ec;
    co_await asio::async_write(stream, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec == beast::error::timeout) co_return fail(Error("smtp: timed out sending to the relay"));
    if (ec) co_return fail(Error("write " + address + ": " + reason(ec)));
    co_return Error();
  }

  // The whole reply, not each of its lines, must come within the reply limit.
  Task<Result<Reply>> readReplyHere() {
    if (broken) co_return std::unexpected(broken);
    stream.expires_after(limits.reply);
    ReplyReader reader;
    for (;;) {
      error_code ec;
      std::size_t n =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(input, maxLineBytes), '\n',
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec == beast::error::timeout) {
        co_return std::unexpected(fail(Error("smtp: timed out waiting for a reply")));
      }
      if (ec == asio::error::not_found) {
        co_return std::unexpected(fail(Error("smtp: reply line too long")));
      }
      if (ec) co_return std::unexpected(fail(Error("read " + address + ": " + reason(ec))));
      std::string line = input.substr(0, n - 1);
      input.erase(0, n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Result<bool> complete = reader.add(line);
      if (!complete) co_return std::unexpected(complete.error());
      if (*complete) co_return reader.reply();
    }
  }

  Task<void> closeHere() {
    stream.close();
    if (!broken) broken = Error("smtp: connection closed");
    co_return;
  }
};

Client::Client(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Task<Result<Client>> Client::dial(asio::any_io_executor executor, std::string address,
                                  Limits limits) {
  Client client(std::make_shared<Connection>(executor, std::move(address), limits));
  if (Error err = co_await client.connection_->connect()) co_return std::unexpected(err);
  Error err = check(co_await client.connection_->readReply(), 220, 220);
  if (err) {
    co_await client.close();
    co_return std::unexpected(err);
  }
  co_return std::move(client);
}

Task<Error> Client::hello(std::string name) {
  Result<Reply> ehlo = co_await command("EHLO " + name);
  if (ehlo && ehlo->code == 250) {
    extensions_ = extensionKeywords(ehlo->text);
    co_return Error();
  }
  // A connection that broke during EHLO stays broken: HELO then fails at once with that error.
  extensions_.clear();
  co_return co_await expect("HELO " + name, 250, 250);
}

Task<Error> Client::mail(std::string from) {
  if (holdsLineBreak(from)) co_return Error("smtp: address must not contain CR or LF");
  std::string line = "MAIL FROM:<" + from + ">";
  if (hasExtension("8BITMIME")) line += " BODY=8BITMIME";
  co_return co_await expect(std::move(line), 250, 250);
}

Task<Error> Client::rcpt(std::string to) {
  if (holdsLineBreak(to)) co_return Error("smtp: address must not contain CR or LF");
  co_return co_await expect("RCPT TO:<" + to + ">", 250, 259);
}

Task<Error> Client::data(std::string text) {
  if (Error err = co_await expect("DATA", 354, 354)) co_return err;
  if (Error err = co_await connection_->write(dotStuff(text))) co_return err;
  co_return check(co_await connection_->readReply(), 250, 250);
}

Task<Error> Client::quit() {
  Error err = co_await expect("QUIT", 221, 221);
  co_await close();
  co_return err;
}

Task<void> Client::close() { co_await connection_->close(); }

bool Client::hasExtension(std::string_view keyword) const {
  return std::ranges::find(extensions_, keyword) != extensions_.end();
}

Task<Result<Reply>> Client::command(std::string line) {
  line += "\r\n";
  if (Error err = co_await connection_->write(std::move(line))) co_return std::unexpected(err);
  co_return co_await connection_->readReply();
}

Task<Error> Client::expect(std::string line, int low, int high) {
  co_return check(co_await command(std::move(line)), low, high);
}

}  // namespace platform::smtp
