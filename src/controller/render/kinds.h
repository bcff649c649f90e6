// What a history row says happened: the values every list of revisions and changes shares.
#pragma once

#include <cstdint>

#include "model/revision.h"
#include "platform/templates/templates.h"

namespace controller {

// Adds to row the values kind (saved, reverted, renamed, deleted, hand_edit) and delta ("+120",
// "-4"), and for a rename the section renamed with from and to.
void addKind(platform::templates::Row& row, const model::Mark& mark, std::int64_t delta);

}  // namespace controller
