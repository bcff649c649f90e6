// The page handlers: viewing, editing, previewing and saving a page.
#pragma once

#include <string>

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

Task<Response> viewHandler(const Services& s, Request& r, std::string title);
Task<Response> editHandler(const Services& s, Request& r, std::string title);
// The edit form again with the typed text shown as the page would show it; never writes, and
// refused as a save would be.
Task<Response> previewHandler(const Services& s, Request& r, std::string title);
Task<Response> saveHandler(const Services& s, Request& r, std::string title);

}  // namespace controller
