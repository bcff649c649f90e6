// Page: a plain-text page kept as the file "data/" + title + ".txt". Titles reach the store only
// through the title guard (ASCII letters and digits), which keeps file names inside data/.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "model/history.h"
#include "platform/error.h"

namespace model {

struct Page {
  std::string title;
  std::string body;  // bytes, kept exactly as given
};

// A page holding title and body.
Page NewPage(std::string title, std::string body);

// The page stored under title, or the system's error. A page that does not exist gives a
// notFound error ("open data/Home.txt: no such file or directory"); one that exists but can't be
// read now gives any other ("open data/Home.txt: too many open files").
platform::Result<Page> LoadPage(const std::string& title);

// What a save did.
struct SaveOutcome {
  bool conflict = false;  // the edit's base was no longer the newest revision: nothing written
  std::string newest;     // the page's newest revision now (noRevision when it has none)
};

// Stores the page's body as its file, replacing any earlier content in one step: a reader sees
// the old page or the new one, and a failed save leaves the old page whole. The body becomes the
// page's newest revision, unless it equals the page's text already; bytes in the page file that
// no save recorded (a hand edit, a page older than the history) are recorded first, dated by the
// file's modification time. With a base (the newest revision when the edit began, or
// noRevision), a page whose newest revision has changed since is left alone: a conflict. Saves
// of one page, in any process sharing data/, run one at a time, so the page file is always its
// newest revision. Returns once everything is on disk. It blocks on the disk: an event loop runs
// it via platform::runBlocking. A new file gets the permission bits 0600 (less the file-creation
// mask); an existing one keeps its own. A save that would write while no more than the disk's
// reserve is free (platform::checkRoomToGrow) writes nothing and fails with a noSpace error.
platform::Result<SaveOutcome> Save(const Page& p, const std::optional<std::string>& base);

// Save without a base: the last save wins, and every text is in the history.
platform::Error Save(const Page& p);

// The base of an edit of title that begins now.
platform::Result<std::string> EditBase(const std::string& title);

// Start-up clean-up of data/ and its history: removes the temporary files that saves cut off by
// a crash left, once they are older than age (no save takes that long, so a file that old
// belongs to no save still in progress, in this process or in another one sharing data/), and
// finishes the saves a crash cut off between their revision and the page file. Other files are
// never touched.
void RemoveStaleTemporaryFiles(std::chrono::seconds age = std::chrono::hours(1));

}  // namespace model
