// The page handlers: the home and contact pages, and viewing, editing and saving a page.
#pragma once

#include <string>

#include "controller/handler.h"

namespace controller {

Task<Response> homeHandler(Request& r);
Task<Response> contactHandler(Request& r);
Task<Response> viewHandler(Request& r, std::string title);
Task<Response> editHandler(Request& r, std::string title);
Task<Response> saveHandler(Request& r, std::string title);

}  // namespace controller
