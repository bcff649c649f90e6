// The answer for a title renamed away: a permanent redirect to the page it became.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "controller/handler.h"
#include "model/site.h"

namespace controller {

// 301 to action + the title title was renamed to (the query kept), when title is a redirect;
// nothing otherwise.
std::optional<Response> redirectIfRenamed(const model::Site& site, const Request& r,
                                          std::string_view action, const std::string& title);

}  // namespace controller
