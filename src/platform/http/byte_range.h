// Range requests on a file of known size: which bytes one "Range: bytes=..." asks for, whether
// If-Range lets it apply, and the Content-Range a 206 or a 416 carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

struct RangeAnswer {
  enum Kind {
    whole,          // 200 with the whole file: no Range, one to ignore, or several ranges
    partial,        // 206 with range
    unsatisfiable,  // 416 with "Content-Range: bytes */size"
  };
  Kind kind = whole;
  ByteRange range;  // for partial: clipped to the file
  bool operator==(const RangeAnswer&) const = default;
};

// What a Range field asks of a file of size bytes: "bytes=a-b", "bytes=a-" or "bytes=-n" (the
// last n). A last position past the end is clipped and a suffix longer than the file is the
// whole of it, as a partial answer; a first position at or past the end, or a suffix of zero,
// is unsatisfiable. A field that does not parse, another unit or a list of several ranges is
// answered with the whole file. For GET only; other methods ignore Range.
RangeAnswer evaluateRange(std::string_view range, std::uint64_t size);

// True when If-Range lets a Range apply: the field is the file's current strong entity-tag
// (a weak one never matches), or an HTTP-date equal to its Last-Modified (seconds since the
// epoch). Otherwise the whole file is sent.
bool ifRangeAllows(std::string_view ifRange, std::string_view etag, std::int64_t lastModified);

// "bytes first-last/size", for a 206.
std::string contentRange(const ByteRange& range, std::uint64_t size);
// "bytes */size", for a 416.
std::string unsatisfiedContentRange(std::uint64_t size);

}  // namespace platform::http
