// A page's life beyond its saves: renamed (its text and whole history moving to the new title,
// the old one left as a redirect), deleted (the page file gone, its history kept with a revision
// that says so) and restored (by any save or revert). Each runs under the locks of the pages it
// touches, as saves do, so that every process sharing data/ sees the same order, the change
// log's. A crash at any point leaves the old state or, once the start-up has finished it, the
// new one: a rename is done once its history folder has its new name, in one rename.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/page.h"
#include "model/revision.h"
#include "model/site.h"
#include "platform/error.h"

namespace model {

// Why a rename was refused.
enum class RenameRefusal {
  exists,   // the new title is a page, has a history, or redirects somewhere else
  same,     // the new title is the old one
  missing,  // there is no page under the old title
};

// Renames the page from to to (both titles): its page file, its history folder with every
// revision, and a revision marked renamed in to's history. from becomes a redirect to to, and so
// does every title that led to from; a redirect at to (which led to from) ends. Returns the
// refusal, or nothing once done and on disk. Blocks on the disk.
platform::Result<std::optional<RenameRefusal>> RenamePage(const Site& site, const std::string& from,
                                                          const std::string& to);

// Saves each of the pages titled linking with its links to from made links to to (RelinkText;
// when the pages are Markdown, never inside code), marked as made by the rename. A page changed
// meanwhile is read again. Returns the pages changed. Blocks on the disk.
platform::Result<std::vector<std::string>> UpdateLinks(PageStore& pages, const std::string& from,
                                                       const std::string& to,
                                                       const std::vector<std::string>& linking,
                                                       bool markdown);

// Deletes title's page file after recording the deletion in its history (bytes no save recorded
// are kept first). False when there is no page to delete. Blocks on the disk.
platform::Result<bool> DeletePage(const Site& site, const std::string& title);

// The revision that deleted title, while it is deleted: it has no page file, and its newest
// revision is a deletion.
std::optional<Revision> Deletion(const Site& site, const std::string& title);

// Records the deletion of each of titles whose page file is gone while its history says it is
// there: pages removed by hand. Blocks on the disk.
void RecordRemovedPages(const Site& site, const std::vector<std::string>& titles);

// Start-up work after TidyHistory: finishes the renames a crash cut off once the history had
// moved, undoes those cut off before, and records pages removed by hand as deleted.
void FinishPageLives(const Site& site);

}  // namespace model
