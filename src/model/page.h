// Page: a plain-text page kept as the file "data/" + title + ".txt". Titles reach the store only
// through the title guard (ASCII letters and digits), which keeps file names inside data/.
#pragma once

#include <chrono>
#include <string>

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

// Stores the page's body as its file, replacing any earlier content in one step: a reader sees
// the old page or the new one, and a failed save leaves the old page whole. Returns once the new
// content and its name are on disk. It blocks on the disk: an event loop runs it via
// platform::runBlocking. Saves running at once share flushes of data/ where they can. A new file
// gets the permission bits 0600 (less the file-creation mask); an existing one keeps its own.
platform::Error Save(const Page& p);

// Removes the temporary files that saves cut off by a crash left in data/, once they are older
// than age: no save takes that long, so a file that old belongs to no save still in progress,
// in this process or in another one sharing data/. Other files are never touched.
void RemoveStaleTemporaryFiles(std::chrono::seconds age = std::chrono::hours(1));

}  // namespace model
