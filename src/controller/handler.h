// The names every handler of the web front answers with: a handler is a coroutine that takes the
// request and returns its response.
#pragma once

#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::Response;
using platform::http::Task;

}  // namespace controller
