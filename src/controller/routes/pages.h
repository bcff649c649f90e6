// The page handlers: viewing, editing and saving a page.
#pragma once

#include <string>

#include "controller/handler.h"

namespace controller {

Task<Response> viewHandler(Request& r, std::string title);
Task<Response> editHandler(Request& r, std::string title);
Task<Response> saveHandler(Request& r, std::string title);

}  // namespace controller
