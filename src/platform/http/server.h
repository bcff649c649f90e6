// The HTTP/1.1 server: a listener on every local address and one coroutine per connection,
// run by one thread per core.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/handler.h"

namespace platform::http {

// Listens on addr (":" + port, the port a number or a service name) and serves every request
// with handler until serving fails; returns that failure's text. Never returns otherwise.
Error listenAndServe(std::string_view addr, Handler handler);

// The port number that addr (":" + port) names, or why it names none.
Result<unsigned short> resolvePort(std::string_view addr);

}  // namespace platform::http
