// The Beast pieces the HTTP platform is built on, on top of Task's Asio.
#pragma once

#include "platform/task.h"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/verb.hpp>

namespace platform::http {

namespace beast = boost::beast;
using platform::Task;

}  // namespace platform::http
