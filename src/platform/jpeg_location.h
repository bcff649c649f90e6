// A photo's location: whether a JPEG's metadata names where it was taken (EXIF GPS tags, or an
// XMP packet's GPS properties), and the same JPEG without it. Only the metadata segments before
// the image data are rewritten; the image is never decoded or encoded again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

struct JpegLocation {
  bool present = false;  // the metadata names a location
  // With stripping asked for: what takes the place of the file's first headLength bytes (its
  // metadata segments), the rest of the file following unchanged. Empty when nothing changed.
  std::string strippedHead;
  std::size_t headLength = 0;  // where the image data begins
};

// Reads the metadata segments of jpeg (the file's bytes through the start of its image data at
// least, e.g. a mapped file), and with strip the head without its location: the GPS tags taken
// out of EXIF (the other tags, the thumbnail and the image kept), an XMP packet that names a
// location dropped. Errors read "jpeg: not a JPEG", "jpeg: malformed segment at byte 20",
// "jpeg: ends before its image data" and the like.
Result<JpegLocation> findJpegLocation(std::string_view jpeg, bool strip);

}  // namespace platform
