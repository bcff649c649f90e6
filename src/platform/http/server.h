// The HTTP/1.1 server: a listener on every local address and one coroutine per connection,
// run by one thread per core.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/handler.h"
#include "platform/http/limits.h"

namespace platform::http {

// Listens on addr (":" + port, the port a number or a service name) and serves every request
// with handler, within limits. Returns only when serving can't start, with the reason; a failure
// of the listener once serving ends the process with its text as the log line and status 1.
Error listenAndServe(std::string_view addr, Handler handler, Limits limits = {});

// The port number that addr (":" + port) names, or why it names none.
Result<unsigned short> resolvePort(std::string_view addr);

}  // namespace platform::http
