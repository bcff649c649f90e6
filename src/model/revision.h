// A revision: one text a page has held, as the history lists it and the page store records it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace model {

using Time = std::chrono::system_clock::time_point;

struct Revision {
  std::string id;  // letters, digits, ".", "-"; unique, and ordered as the revisions were made
  Time time;       // when it was saved, or when the file it kept was last modified by hand
  std::uint64_t bytes = 0;
};

}  // namespace model
