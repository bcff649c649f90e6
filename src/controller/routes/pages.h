// The page handlers: viewing, editing and saving a page.
#pragma once

#include <string>

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

Task<Response> viewHandler(const Services& s, Request& r, std::string title);
Task<Response> editHandler(const Services& s, Request& r, std::string title);
Task<Response> saveHandler(const Services& s, Request& r, std::string title);

}  // namespace controller
