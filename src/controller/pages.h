// The page handlers: the home and contact pages, and viewing, editing and saving a page.
#pragma once

#include <string>

#include "controller/services.h"
#include "platform/http/handler.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

Task<void> homeHandler(const Services& s, ResponseWriter& w, Request& r);
Task<void> contactHandler(const Services& s, ResponseWriter& w, Request& r);
Task<void> viewHandler(const Services& s, ResponseWriter& w, Request& r, std::string title);
Task<void> editHandler(const Services& s, ResponseWriter& w, Request& r, std::string title);
Task<void> saveHandler(const Services& s, ResponseWriter& w, Request& r, std::string title);

}  // namespace controller
