// History: every text a page has held, and the site's changes in the order they were made.
//
// Each revision is a plain file, data/.history/Title/ID.txt (in Site::historyDir), holding the
// exact bytes saved; its id begins with its UTC time, so the names sort as the revisions were made.
// The change log, data/.history/changes.log, lists every revision recorded, one line each ("id
// title bytes delta kind", and for a rename "... renamed From To"; lines written before kinds
// were recorded end after bytes, and read as saves). A revision of any kind but a save has a
// note beside its text, ID.kind, holding "kind" or "renamed From To". No title can name the
// folder, and copying data/ copies the history with the pages. A revision file deleted by hand
// is gone from every list, and nothing else breaks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/revision.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/fs/file_stamp.h"

namespace model {

// The base of an edit opened on a page that has no revision yet.
inline constexpr std::string_view noRevision = "new";

struct Change {
  std::string title;
  std::string id;
  Time time;
  std::uint64_t bytes = 0;
  Mark mark;
  std::optional<std::int64_t> delta;  // bytes against the revision before; none on old lines
};

struct ChangeBatch {
  std::vector<Change> changes;  // oldest first
  std::string position;         // where the next call goes on from
};

// title's revisions, newest first; none for a page that never had one.
platform::Result<std::vector<Revision>> History(const Site& site, const std::string& title);

// The text of title's revision id; a notFound error for an id that is no revision of the page.
platform::Result<std::string> LoadRevision(const Site& site, const std::string& title,
                                           const std::string& id);

// title's revision id, without its text; a notFound error as LoadRevision gives.
platform::Result<Revision> FindRevision(const Site& site, const std::string& title,
                                        const std::string& id);

// The site's last limit changes, newest first. Reads as much of the log as they take. A change
// of a page renamed since is listed under the title it has now.
platform::Result<std::vector<Change>> RecentChanges(const Site& site, std::size_t limit);

// The changes logged after position ("" = from the start) and the position after them. A
// position from a log that has since been replaced starts again from its beginning. Unlike the
// lists, they include changes whose revision file is gone or not there yet: a save logs its
// change before it names the file, and a reader that follows the log must not pass it by.
platform::Result<ChangeBatch> ChangesSince(const Site& site, const std::string& position);

// The change log's stamp now, all zeros while it is missing or can't be looked at. The log only
// grows (or loses a torn last line while another is written), so an equal stamp later means that
// nothing was logged in between. One stat, cheap enough for every request.
platform::FileStamp ChangeLogStamp(const Site& site);

// ISO 8601 in UTC with nanoseconds: "2026-12-24T23:22:33.123456789Z".
std::string FormatTime(Time t);

// True for the shape of a revision id.
bool IsRevisionId(std::string_view id);

// A new revision id for a revision made at t: its time, then random digits.
std::string NewRevisionId(Time t);

// The time a revision id begins with; nothing for what is no revision id.
std::optional<Time> RevisionIdTime(std::string_view id);

// Start-up work on data/.history: removes the temporary files older than age that a crash
// left; finishes a save that a crash cut off between recording its revision and replacing the
// page file (the page still holds the revision before, or is missing beside a first one), a
// and a delete cut off before the page file went. (Renames cut off, and pages removed by hand,
// are the page store's: see FinishPageLives.)
void TidyHistory(const Site& site, std::chrono::seconds age = std::chrono::hours(1));

}  // namespace model
