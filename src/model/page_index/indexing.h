// Taking page files as they are now into the index and this process's link table: what opening,
// building and catching up have in common.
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

// What the link table keeps of page: nothing when it has no file.
std::optional<LinkingPage> LinkingPageOf(const std::optional<PageText>& page);

// Puts title's page file as it is now into the index and links (of w's site), or takes the page out
// of both when it has no file. A failure leaves links ahead of the index, which is harmless: the
// caller gives the index up, and it is opened anew.
platform::Error IndexPage(Writer& w, LinkTable& links, const std::string& title);

// Indexes titles' pages in one transaction.
platform::Error Reindex(Writer& w, LinkTable& links, const std::vector<std::string>& titles);

}  // namespace model::page_index
