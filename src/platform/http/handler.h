// Handler: answers one request. Handlers are coroutines, so one that waits on another machine
// holds only its own request, never a server thread.
#pragma once

#include <functional>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

using Handler = std::function<Task<void>(ResponseWriter&, Request&)>;

}  // namespace platform::http
