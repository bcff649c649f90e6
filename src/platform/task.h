// Task: a coroutine that runs on an Asio executor. The HTTP server, the SMTP client and the
// handlers are all written as Tasks, so waiting on a peer holds only the waiting coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform {

namespace asio = boost::asio;

template <typename T>
using Task = asio::awaitable<T>;

}  // namespace platform
