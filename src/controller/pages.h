// The page handlers: the home and contact pages, and viewing, editing and saving a page.
#pragma once

#include <string>

#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

Task<void> homeHandler(ResponseWriter& w, Request& r);
Task<void> contactHandler(ResponseWriter& w, Request& r);
Task<void> viewHandler(ResponseWriter& w, Request& r, std::string title);
Task<void> editHandler(ResponseWriter& w, Request& r, std::string title);
Task<void> saveHandler(ResponseWriter& w, Request& r, std::string title);

}  // namespace controller
