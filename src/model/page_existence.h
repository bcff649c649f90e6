// Whether linked pages exist, for a text that links to many: while nothing in data/ has changed,
// each thread answers from what it found before, so a view with fifty links costs one look at
// the folder instead of fifty.
#pragma once

#include <string>
#include <unordered_map>

#include "model/site.h"

namespace model {

// Answers for one text: construct one per text, ask for each title it links to.
class PageExistence {
 public:
  explicit PageExistence(const Site& site) : site_(site) {}

  // True when title's page file exists, or title redirects to a page that does.
  bool operator()(const std::string& title);

 private:
  bool linkable(const std::string& title) const;

  const Site& site_;
  bool looked_ = false;   // at data/, for this text
  bool trusted_ = false;  // what this thread found before still holds
  // What was found for this text while the folder was too fresh to trust: a text that names one
  // title many times costs one look for it.
  std::unordered_map<std::string, bool> found_;
};

}  // namespace model
