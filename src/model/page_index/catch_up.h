// Catching up from the change log: every save, by this process or another one sharing data/, is
// logged there before its page file is replaced.
#pragma once

#include <string>

#include "model/page_index/link_table.h"
#include "model/page_index/statements.h"
#include "platform/error.h"

namespace model::page_index {

// Applies the changes logged after position: to the index from the position it holds (another
// process may have applied some already), to links from position. Returns the position up to
// which links now holds every change.
platform::Result<std::string> ApplyChanges(Writer& w, LinkTable& links,
                                           const std::string& position);

}  // namespace model::page_index
