// Opening the index on disk after checking it, and building a new one from the page files.
#pragma once

#include <cstdint>
#include <string>

#include "model/page_index/link_table.h"
#include "model/page_index/statements.h"
#include "platform/error.h"

namespace model::page_index {

// An index open for writing, and the log position up to which the link table filled with it
// holds every change.
struct OpenedIndex {
  Writer writer;
  std::string position;
};

// Opens the index on disk when it is sound, complete and of this version, and puts the pages and
// links it holds into links; otherwise says why not ("missing", "incomplete", ...). The file
// refused is not opened: a look-up found the engine's own tables damaged in ways the checks here
// don't see.
platform::Result<OpenedIndex> OpenIndex(const Site& site, LinkTable& links, std::uint64_t refused);

// Builds a new index from the page files, where there is none, filling links as it goes. Logs how
// long it took when logged.
platform::Result<OpenedIndex> BuildIndex(const Site& site, LinkTable& links, bool logged);

}  // namespace model::page_index
