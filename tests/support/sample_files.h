// Small files of the kinds the site stores and serves, built byte by byte: what libmagic and
// libexif read them as is known.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// A JPEG segment: marker, its length and payload.
std::string jpegSegment(unsigned char marker, std::string_view payload);

// An EXIF segment's payload ("Exif\0\0" and the TIFF data) with a camera's name ("Garden Cam"),
// a 64-byte thumbnail of 0x5a and, when asked, a GPS latitude (51°30'N).
std::string exifPayload(bool withGps);

// A whole JPEG photo (JFIF, EXIF with or without a location, tables, image data) that libmagic
// reads as image/jpeg.
std::string jpegPhoto(bool withLocation);

// A 1x1 PNG that libmagic reads as image/png.
std::string pngImage();

}  // namespace test_support
