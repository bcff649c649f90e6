// The Asio and Beast pieces the HTTP platform is built on, included in the order Boost 1.74 needs.
#pragma once

#include <utility>  // before awaitable.hpp, which uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/verb.hpp>

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

template <typename T>
using Task = asio::awaitable<T>;

}  // namespace platform::http
