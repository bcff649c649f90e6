// Taking page files as they are now into the index: what opening, building and catching up have
// in common.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/page_index/link_table.h"
#include "model/page_index/statements.h"
#include "platform/error.h"

namespace model::page_index {

// title's page file as it is now, or nothing when it has no file. Holds the page's save lock
// while it reads, so that it never reads a file that a save already logged is about to replace.
platform::Result<std::optional<PageText>> ReadPage(const Site& site, const std::string& title);

// Puts title's page file as it is now (in w's site), with its links, into the index, or takes
// the page out when it has no file.
platform::Error IndexPage(Writer& w, const std::string& title);

// Indexes titles' pages in one transaction.
platform::Error Reindex(Writer& w, const std::vector<std::string>& titles);

}  // namespace model::page_index
