// Handler: answers one request. Handlers are coroutines, so one that waits on another machine
// holds only its own request, never a server thread.
//
// Ownership in coroutines: a coroutine keeps its reference parameters, not copies, for as long
// as it runs, and it may run long after the call that started it returned. So a coroutine takes
// by value (or as a shared pointer to const) everything it may outlive, and a reference only for
// what its caller awaits at once. A handler's request is such a reference: the connection awaits
// the handler before it goes away. A lambda coroutine's captures live in the lambda, not in the
// coroutine, so a handler made from state is a plain lambda that calls a named coroutine with
// that state as arguments.
#pragma once

#include <functional>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

using Handler = std::function<Task<Response>(Request&)>;

}  // namespace platform::http
