// Checking the owner's password, apart from saves: each check takes 64 MiB for a tenth of a
// second, so a few run at once and a bounded number wait their turn, however many logins come.
#pragma once

#include <optional>
#include <string_view>

#include "controller/handler.h"
#include "model/owner.h"

namespace controller {

// Whether password is owner's, checked on the password pool; nothing, unchecked, when too many
// checks are already waiting.
Task<std::optional<bool>> verifyPassword(const model::Owner& owner, std::string_view password);

}  // namespace controller
