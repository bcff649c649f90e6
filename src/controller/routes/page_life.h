// The handlers of a page's life: renaming and deleting a page, each a form (GET) and the change
// it asks for (POST), under the same rules as a save.
#pragma once

#include <string>

#include "controller/handler.h"
#include "controller/services.h"

namespace controller {

Task<Response> renameHandler(const Services& s, Request& r, std::string title);
Task<Response> deleteHandler(const Services& s, Request& r, std::string title);

}  // namespace controller
