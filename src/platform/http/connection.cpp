#include "platform/http/connection.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/ascii.h"
#include "platform/fs/watched_stamps.h"
#include "platform/http/head.h"
#include "platform/http/send_file.h"
#include "platform/http/sniff.h"
#include "platform/http/timed_socket.h"
#include "platform/log.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
namespace bhttp = beast::http;

using Parser = RequestParser;

auto withError(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string errorText(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "i/o timeout";
  if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream ||
      ec == asio::error::eof)
    return "unexpected EOF";
  if (ec.category() == boost::system::system_category()) return reasonText(ec.value());
  return ec.message();
}

// The request body, read from the connection as the handler asks for it.
class ConnectionBody : public BodyReader {
 public:
  ConnectionBody(TimedSocket& stream, beast::flat_buffer& buffer, Parser& parser,
                 bool expectContinue, const Limits& limits)
      : stream_(stream),
        buffer_(buffer),
        parser_(parser),
        limits_(limits),
        continuePending_(expectContinue),
        start_(std::chrono::steady_clock::now()) {}

  // Fills buf with as much of the body as has arrived, waiting for more only when none has.
  Task<Result<std::size_t>> read(std::span<char> buf) override {
    if (failed_) co_return std::unexpected(Error("http: read on a failed body"));
    if (parser_.is_done() || buf.empty()) co_return 0;
    beast::error_code ec;
    if (continuePending_) {
      // The client waits for this interim reply before it sends the body.
      continuePending_ = false;
      static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(limits_.progress);
      co_await asio::async_write(stream_, asio::buffer(interim.data(), interim.size()),
                                 withError(ec));
      if (ec) co_return fail(ec);
    }
    // Many small chunks that have arrived together make one read, not one each.
    std::size_t filled = 0;
    while (!parser_.is_done() && filled < buf.size()) {
      if (buffer_.size() == 0) {
        if (filled > 0) break;
        if (Error err = co_await receive()) co_return std::unexpected(err);
        continue;
      }
      auto& body = parser_.get().body();
      body.data = buf.data() + filled;
      body.size = buf.size() - filled;
      std::size_t used = parser_.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more || ec == bhttp::error::need_buffer) ec = {};
      if (ec) co_return failFraming(ec);
      std::size_t n = buf.size() - filled - parser_.get().body().size;
      filled += n;
      received_ += n;
      if (used > 0) {
        framingChecked_ = 0;
        continue;
      }
      // The parser took nothing: the input holds the start of a framing line, and more is needed.
      if (parser_.chunked())
        if (Error err = checkFramingLine()) co_return std::unexpected(err);
      if (filled > 0) break;
      if (Error err = co_await receive()) co_return std::unexpected(err);
    }
    co_return filled;
  }

  bool failed() const { return failed_; }
  // True when the body's framing is broken: the request gets 400, whatever the handler said.
  bool badFraming() const { return badFraming_; }
  bool continuePending() const { return continuePending_; }

 private:
  // The time by which the body must have arrived, growing with what has come so far up to the
  // longest any body may take.
  std::chrono::steady_clock::time_point deadline() const {
    return start_ + std::min<Limits::Duration>(
                        limits_.body + std::chrono::seconds(received_ / limits_.bodyBytesPerSecond),
                        limits_.longestBody);
  }

  // The input is the start of a chunked body's framing line (the CR LF ending a chunk's data and
  // the next chunk size, or the trailer section) that the parser can't take yet. It fails when
  // that line is too long or holds a line feed without its CR: a line the parser would wait for
  // without end. Each byte is looked at once, however slowly the line arrives.
  Error checkFramingLine() {
    std::string_view pending(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (pending.size() > limits_.maxChunkLineBytes)
      return failFraming(bhttp::error::bad_chunk).error();
    for (std::size_t at = pending.find('\n', framingChecked_); at != std::string_view::npos;
         at = pending.find('\n', at + 1))
      if (at == 0 || pending[at - 1] != '\r') return failFraming(bhttp::error::bad_chunk).error();
    framingChecked_ = pending.size();
    return Error();
  }

  // Reads more input into the buffer, within the progress limit and the body's deadline.
  Task<Error> receive() {
    beast::error_code ec;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline()) co_return fail(beast::error::timeout).error();
    stream_.expires_at(std::min(now + limits_.progress, deadline()));
    std::size_t n =
        co_await stream_.async_read_some(buffer_.prepare(limits_.readBytes), withError(ec));
    buffer_.commit(n);
    if (ec == asio::error::eof) {
      parser_.put_eof(ec);  // ends the body only where its end is the end of the stream
      if (!ec) co_return Error();
    }
    if (ec) co_return fail(ec).error();
    co_return Error();
  }

  Result<std::size_t> fail(const beast::error_code& ec) {
    failed_ = true;
    return std::unexpected(Error(stream_.timedOut() ? "i/o timeout" : errorText(ec)));
  }

  Result<std::size_t> failFraming(const beast::error_code& ec) {
    badFraming_ = true;
    return fail(ec);
  }

  TimedSocket& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  const Limits& limits_;
  bool continuePending_;
  std::chrono::steady_clock::time_point start_;
  std::size_t received_ = 0;
  std::size_t framingChecked_ = 0;  // bytes of the pending framing line already looked at
  bool failed_ = false;
  bool badFraming_ = false;
};

// Reads and drops what is left of a body the handler did not read; true when it all came.
Task<bool> drain(ConnectionBody& body, const Limits& limits) {
  std::vector<char> scratch(limits.readBytes);
  std::size_t total = 0;
  while (total <= limits.maxDrainBytes) {
    auto n = co_await body.read(scratch);
    if (!n) co_return false;
    if (*n == 0) co_return true;
    total += *n;
  }
  co_return false;
}

// The Date header's value for now, formatted once a second per thread.
const std::string& httpDate() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last || text.empty()) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    text.assign(buf, n);
    last = now;
  }
  return text;
}

bool statusAllowsBody(int status) { return status >= 200 && status != 204 && status != 304; }

// The response's head as it goes on the wire: status line, every field as set, blank line.
std::string formatHead(const bhttp::response<bhttp::string_body>& res) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.";
  head += static_cast<char>('0' + res.version() % 10);
  head += ' ';
  head += std::to_string(res.result_int());
  head += ' ';
  head.append(res.reason().data(), res.reason().size());
  head += "\r\n";
  for (const auto& field : res) {
    head.append(field.name_string().data(), field.name_string().size());
    head += ": ";
    head.append(field.value().data(), field.value().size());
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

// Sends the response and reports whether the connection is still usable. The head is written by
// hand, next to the body; only a chunked body goes through the serializer, which frames it. A
// file body follows the head from the file itself.
Task<bool> writeResponse(TimedSocket& stream, bhttp::response<bhttp::string_body>& res,
                         const Limits& limits, const FileBody* file = nullptr) {
  beast::error_code ec;
  if (res.chunked()) {
    bhttp::response_serializer<bhttp::string_body> serializer(res);
    do {
      stream.expires_after(limits.progress);
      co_await bhttp::async_write_some(stream, serializer, withError(ec));
      if (ec) co_return false;
    } while (!serializer.is_done());
    co_return true;
  }
  const std::string head = formatHead(res);
  if (file != nullptr)
    // A client gone or a file cut short mid-way closes the connection, as a failed write does.
    co_return !co_await sendHeadAndFileRange(stream.socket(), head, file->fd->get(), file->offset,
                                             file->length, limits.progress);
  const std::array<asio::const_buffer, 2> whole{asio::buffer(head), asio::buffer(res.body())};
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(whole);
  while (beast::buffer_bytes(rest) > 0) {
    stream.expires_after(limits.progress);
    std::size_t sent = co_await stream.async_write_some(rest, withError(ec));
    if (ec) co_return false;
    rest.consume(sent);
  }
  co_return true;
}

// Answers a request that never reached a handler, or whose body the server won't take, on a
// connection about to close; a Retry-After of retryAfter when that is above zero.
Task<void> refuse(TimedSocket& stream, int status, std::string_view text, const Limits& limits,
                  std::chrono::seconds retryAfter = {}) {
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  res.set(bhttp::field::date, httpDate());
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  if (retryAfter.count() > 0)
    res.set(bhttp::field::retry_after, std::to_string(retryAfter.count()));
  res.set(bhttp::field::connection, "close");
  res.body() = text;
  res.content_length(text.size());
  co_await writeResponse(stream, res, limits);
}

// The handler's answer as a message: its header, body, Date, Content-Type, Content-Length. A
// file body stays in the answer, for writeResponse to send after the head.
bhttp::response<bhttp::string_body> buildResponse(Response& answer, bool head) {
  bhttp::response<bhttp::string_body> res;
  static_cast<Fields&>(res) = std::move(answer.header);
  res.version(11);
  int status = answer.status;
  res.result(static_cast<unsigned>(status));
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, httpDate());
  std::string& body = answer.body;
  if (!statusAllowsBody(status)) {
    res.erase(bhttp::field::content_length);
    answer.file.reset();
    return res;
  }
  if (answer.file) {
    res.set(bhttp::field::content_length, std::to_string(answer.file->length));
    if (head) answer.file.reset();
    return res;
  }
  if (!body.empty() && res.find(bhttp::field::content_type) == res.end()) {
    std::string_view type = detectContentType(body);
    res.set(bhttp::field::content_type, beast::string_view(type.data(), type.size()));
  }
  res.set(bhttp::field::content_length, std::to_string(body.size()));
  if (!head) res.body() = std::move(body);
  return res;
}

// Closes after the last response: stop sending, then discard input for a moment so that data
// still in flight from the client does not turn the close into a reset.
Task<void> closeGracefully(TimedSocket& stream, const Limits& limits) {
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::vector<char> scratch(limits.readBytes);
  std::size_t discarded = 0;
  auto deadline = std::chrono::steady_clock::now() + limits.linger;
  while (!ec && discarded < limits.maxLingerBytes && std::chrono::steady_clock::now() < deadline) {
    stream.expires_at(deadline);
    discarded += co_await stream.async_read_some(asio::buffer(scratch), withError(ec));
  }
  stream.socket().close(ec);
}

bool isProtocolError(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// A request head read and checked: what a handler may be given.
struct Head {
  bool keepGoing = false;  // false: the connection is done (refused, failed or closed)
  Target target;
};

// Reads the next request head into parser and checks it; refuses what breaks the protocol.
Task<Head> readHead(TimedSocket& stream, beast::flat_buffer& buffer, Parser& parser,
                    const Limits& limits) {
  beast::error_code ec;
  parser.header_limit(limits.maxHeaderBytes);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  stream.expires_after(limits.head);
  co_await bhttp::async_read_header(stream, buffer, parser, withError(ec));
  if (ec == bhttp::error::header_limit) {
    co_await refuse(stream, 431, "431 Request Header Fields Too Large", limits);
    co_return Head{};
  }
  if (ec) {
    if (isProtocolError(ec)) co_await refuse(stream, 400, "400 Bad Request", limits);
    co_return Head{};
  }

  auto& header = parser.get();
  if (header.version() != 10 && header.version() != 11) {
    co_await refuse(stream, 505, "505 HTTP Version Not Supported", limits);
    co_return Head{};
  }
  if (header.target().size() > limits.maxTargetBytes) {
    co_await refuse(stream, 414, "414 URI Too Long", limits);
    co_return Head{};
  }
  if (int status = checkTransferEncoding(header)) {
    co_await refuse(stream, status, status == 501 ? "501 Not Implemented" : "400 Bad Request",
                    limits);
    co_return Head{};
  }
  auto hosts = header.count(bhttp::field::host);
  auto target = parseTarget({header.target().data(), header.target().size()});
  if (!target || hosts > 1 || (header.version() == 11 && hosts == 0)) {
    co_await refuse(stream, 400, "400 Bad Request", limits);
    co_return Head{};
  }
  co_return Head{true, std::move(*target)};
}

// The address of the socket's peer as text, an IPv4-mapped IPv6 address as IPv4; "" when the
// socket no longer knows it.
std::string peerAddress(const asio::ip::tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "";
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

// The port the socket was accepted on, or 0 when the socket no longer knows it.
unsigned short localPort(const asio::ip::tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

// A connection's two ends, as its requests report them.
struct Ends {
  std::string peer;  // peerAddress
  unsigned short localPort = 0;
};

// Runs one exchange on a checked head: the handler, what is left of the body, the response.
// Returns whether the connection may carry another request.
Task<bool> exchange(TimedSocket& stream, beast::flat_buffer& buffer, Parser& parser, Target target,
                    const Ends& ends, const Handler& handler, const Limits& limits) {
  auto& header = parser.get();
  bool expectContinue =
      header.version() >= 11 && asciiEqualFold(header[bhttp::field::expect], "100-continue");
  ConnectionBody body(stream, buffer, parser, expectContinue, limits);
  Request request{.header = header,
                  .path = std::move(target.path),
                  .rawQuery = std::move(target.rawQuery),
                  .remoteAddress = ends.peer,
                  .body = body,
                  .localPort = ends.localPort,
                  .limits = limits};
  Response answer;
  bool reusable = header.keep_alive();
  try {
    // The files the handler looks at every time are known current from one read of the
    // thread's change notices.
    RequestScope watched;
    answer = co_await handler(request);
  } catch (const std::exception& e) {
    log::print(std::string("http: request failed: ") + e.what());
    co_return false;
  }

  if (request.refusal) {
    // The body is left unread: holding it is what the refusal spares.
    const Refusal& refusal = *request.refusal;
    co_await refuse(stream, refusal.status, refusal.text, limits, refusal.retryAfter);
    co_return false;
  }
  // A body declared too long to drain is not waited for: the connection closes after the answer.
  auto remaining = parser.content_length_remaining();
  bool tooLongToDrain = remaining && *remaining > limits.maxDrainBytes;
  if (!parser.is_done() &&
      (body.failed() || body.continuePending() || tooLongToDrain || !co_await drain(body, limits)))
    reusable = false;
  if (body.badFraming()) {
    // The request can't be told apart from what follows it; nothing more is read.
    co_await refuse(stream, 400, "400 Bad Request", limits);
    co_return false;
  }

  auto res = buildResponse(answer, header.method() == bhttp::verb::head);
  if (!reusable)
    res.set(bhttp::field::connection, "close");
  else if (header.version() == 10)
    res.set(bhttp::field::connection, "keep-alive");
  const FileBody* file = answer.file ? &*answer.file : nullptr;
  co_return co_await writeResponse(stream, res, limits, file) && reusable;
}

// Reads one request and answers it; its parser and response live only as long as it does.
// Returns whether the connection may carry another request.
Task<bool> serveRequest(TimedSocket& stream, beast::flat_buffer& buffer, const Ends& ends,
                        const Handler& handler, const Limits& limits) {
  Parser parser;
  Head head = co_await readHead(stream, buffer, parser, limits);
  if (!head.keepGoing) co_return false;
  co_return co_await exchange(stream, buffer, parser, std::move(head.target), ends, handler,
                              limits);
}

// What a connection keeps from one request to the next.
struct Connection {
  Connection(asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler,
             std::shared_ptr<const Limits> limits, std::function<void()> closed)
      : ends{peerAddress(socket), localPort(socket)},
        stream(std::move(socket)),
        handler(std::move(handler)),
        limits(std::move(limits)),
        closed(std::move(closed)) {}
  ~Connection() {
    if (closed) closed();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Ends ends;
  TimedSocket stream;
  beast::flat_buffer buffer;
  const std::shared_ptr<const Handler> handler;
  const std::shared_ptr<const Limits> limits;
  const std::function<void()> closed;
};

// Logs what a connection's coroutine threw: a fault in one connection drops that connection,
// never the server.
void reportConnectionFault(const std::exception_ptr& fault) {
  if (!fault) return;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    log::print(std::string("http: connection failed: ") + e.what());
  } catch (...) {
    log::print("http: connection failed");
  }
}

void awaitInput(std::unique_ptr<Connection> connection);

// Serves the requests at hand, then waits for the next without a coroutine: all an idle
// connection holds is its socket, this state and the wait. Takes ownership of connection; a
// unique_ptr parameter crashes under GCC 12, whose coroutines mishandle it.
Task<void> serveRequests(Connection* connection) {
  std::unique_ptr<Connection> c(connection);
  do {
    if (!co_await serveRequest(c->stream, c->buffer, c->ends, *c->handler, *c->limits)) {
      co_await closeGracefully(c->stream, *c->limits);
      co_return;
    }
  } while (c->buffer.size() > 0);
  c->buffer.shrink_to_fit();
  awaitInput(std::move(c));
}

// Serves the connection once the client sends something; closes it when the idle limit passes
// first or the connection fails.
void awaitInput(std::unique_ptr<Connection> connection) {
  Connection& c = *connection;
  c.stream.expires_after(c.limits->idle);
  c.stream.async_wait_read(
      [connection = std::move(connection)](const beast::error_code& ec) mutable {
        if (ec) return;
        auto executor = connection->stream.get_executor();
        asio::co_spawn(executor, serveRequests(connection.release()), reportConnectionFault);
      });
}

}  // namespace

void serveConnection(asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler,
                     std::shared_ptr<const Limits> limits, std::function<void()> closed) {
  // The connection joins its loop's deadline sweep on that loop's own thread.
  auto executor = socket.get_executor();
  asio::post(executor, [socket = std::move(socket), handler = std::move(handler),
                        limits = std::move(limits), closed = std::move(closed)]() mutable {
    awaitInput(std::make_unique<Connection>(std::move(socket), std::move(handler),
                                            std::move(limits), std::move(closed)));
  });
}

}  // namespace platform::http
