// A revision: one text a page has held, as the history lists it and the page store records it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace model {

using Time = std::chrono::system_clock::time_point;

// What made a revision.
enum class Kind {
  saved,     // a save through the site
  reverted,  // a revert to an earlier revision
  renamed,   // a rename: of the page itself, or of a page it links to (its links updated)
  deleted,   // a delete: the revision holds no text, and the page has no file
  handEdit,  // bytes found on disk that no save had recorded
};

// The kind's name in the change log and in templates: "saved", ..., "hand_edit".
std::string_view KindName(Kind kind);

// The kind called name; nothing for a name no kind has.
std::optional<Kind> KindNamed(std::string_view name);

// A revision's kind, and for a rename the titles it went from and to.
struct Mark {
  Kind kind = Kind::saved;
  std::string from;
  std::string to;

  bool operator==(const Mark&) const = default;
};

// mark as a revision's note and a change log line's end: "saved", "renamed Old New".
std::string FormatMark(const Mark& mark);

// The mark text holds (as FormatMark writes it); nothing for any other text.
std::optional<Mark> ParseMark(std::string_view text);

struct Revision {
  std::string id;  // letters, digits, ".", "-"; unique, and ordered as the revisions were made
  Time time;       // when it was saved, or when the file it kept was last modified by hand
  std::uint64_t bytes = 0;
  Mark mark;
};

// A byte count's change as a text: "+120", "-4", "+0".
std::string FormatDelta(std::int64_t delta);

}  // namespace model
