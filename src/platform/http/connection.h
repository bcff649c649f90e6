// One client connection: read a request, hand it to the handler, write the response, and loop
// while the connection is kept alive.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "platform/http/handler.h"
#include "platform/http/limits.h"

namespace platform::http {

// Serves every request that arrives on socket with handler, until the client is done, breaks a
// rule of the protocol or stays silent past a time limit; then calls closed (when given). Starts
// the work on the socket's executor and returns at once; a fault drops the connection and is
// logged.
void serveConnection(asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler,
                     std::shared_ptr<const Limits> limits, std::function<void()> closed = {});

}  // namespace platform::http
