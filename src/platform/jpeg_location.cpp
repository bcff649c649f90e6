/*
 * Finds GPS data in a JPEG's metadata and, with strip, rebuilds the header without it.
 * findJpegLocation walks the segments up to the first start-of-scan or end-of-image marker and
 * parses nothing beyond. EXIF segments go through exifLocation, where libexif parses them and
 * writes them back without GPS entries; XMP segments are only searched as text. When something was
 * stripped, strippedHead replaces the first headLength bytes of the input.
 */
#include "platform/jpeg_location.h"

#include <libexif/exif-data.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

constexpr unsigned char markerStartOfScan = 0xDA;
constexpr unsigned char markerEndOfImage = 0xD9;
constexpr unsigned char markerApp1 = 0xE1;
// The lengths are explicit because the zero bytes belong to these headers, and a view made from a
// bare literal would end at the first zero.
constexpr std::string_view exifHeader{"Exif\0\0", 6};
constexpr std::string_view xmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view extendedXmpHeader{"http://ns.adobe.com/xmp/extension/\0", 35};
// The 16-bit length field counts its own two bytes, which leaves 65533 for the payload.
constexpr std::size_t maxSegmentPayload = 0xFFFF - 2;

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// A marker without a length field: TEM and the restart markers.
bool isStandalone(unsigned char marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

bool isXmp(std::string_view payload) {
  return payload.starts_with(xmpHeader) || payload.starts_with(extendedXmpHeader);
}

// XMP spells the EXIF GPS tags as properties of the same names, as attributes or elements.
bool xmpNamesLocation(std::string_view payload) {
  return payload.find("GPSLatitude") != std::string_view::npos ||
         payload.find("GPSLongitude") != std::string_view::npos;
}

void appendSegment(std::string* out, unsigned char marker, std::string_view payload) {
  // A 300-byte payload gives 302, written high byte first as 0x01 0x2E. The payload must not
  // exceed maxSegmentPayload, or the upper bits of the length are lost.
  std::size_t length = payload.size() + 2;
  *out += '\xFF';
  *out += static_cast<char>(marker);
  *out += static_cast<char>(length >> 8);
  *out += static_cast<char>(length & 0xFF);
  *out += payload;
}

// An EXIF segment's payload ("Exif\0\0" and the TIFF structure): whether it has GPS tags and,
// with strip, the payload without them (empty when it has none).
Result<JpegLocation> exifLocation(std::string_view payload, bool strip) {
  ExifDataPtr data(exif_data_new());
  if (!data) return std::unexpected(Error("jpeg: out of memory for its EXIF data"));
  // Kept as found: unknown tags stay, no tag is added or fixed, the maker's note is not redone.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(payload.data()),
                      static_cast<unsigned>(payload.size()));
  ExifContent* gps = data->ifd[EXIF_IFD_GPS];
  JpegLocation found;
  found.present = gps != nullptr && gps->count > 0;
  // Each removal below lowers the count and moves the remaining entries down, so taking entries[0]
  // repeatedly empties the directory.
  if (!found.present || !strip) return found;
  while (gps->count > 0) exif_content_remove_entry(gps, gps->entries[0]);
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  // The buffer from libexif is the caller's to free; owning it before the checks releases it on
  // the error returns too.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(saved, &std::free);
  if (saved == nullptr || size == 0) {
    return std::unexpected(Error("jpeg: its EXIF data could not be written again"));
  }
  if (size > maxSegmentPayload) {
    return std::unexpected(Error("jpeg: its EXIF data without the location is too long"));
  }
  // The saved bytes already begin with the "Exif" header, so appendSegment adds only the marker
  // and length.
  found.strippedHead.assign(reinterpret_cast<const char*>(saved), size);
  return found;
}

Error malformedAt(std::size_t offset) {
  return Error("jpeg: malformed segment at byte " + std::to_string(offset));
}

}  // namespace

Result<JpegLocation> findJpegLocation(std::string_view jpeg, bool strip) {
  if (!jpeg.starts_with("\xFF\xD8")) return std::unexpected(Error("jpeg: not a JPEG"));
  JpegLocation result;
  // Starts with the two-byte start-of-image marker; kept segments are appended in file order.
  std::string head(jpeg.substr(0, 2));
  std::size_t pos = 2;
  while (true) {
    // Marks the first 0xFF, before any fill bytes, so a kept segment is copied with its fill and
    // headLength points at the start of the marker that ends the walk.
    std::size_t start = pos;
    if (pos >= jpeg.size()) return std::unexpected(Error("jpeg: ends before its image data"));
    if (jpeg[pos] != '\xFF') return std::unexpected(malformedAt(pos));
    while (pos < jpeg.size() && jpeg[pos] == '\xFF') ++pos;  // fill bytes
    if (pos >= jpeg.size()) return std::unexpected(Error("jpeg: ends before its image data"));
    auto marker = static_cast<unsigned char>(jpeg[pos++]);
    if (marker == markerStartOfScan || marker == markerEndOfImage) {
      result.headLength = start;
      break;
    }
    if (isStandalone(marker)) {
      head += jpeg.substr(start, pos - start);
      continue;
    }
    if (pos + 2 > jpeg.size()) return std::unexpected(Error("jpeg: ends before its image data"));
    std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[pos])) << 8 |
                         static_cast<unsigned char>(jpeg[pos + 1]);
    // The length includes its own two bytes; a smaller value would make length - 2 below wrap
    // around.
    if (length < 2) return std::unexpected(malformedAt(start));
    std::size_t end = pos + length;
    if (end > jpeg.size()) return std::unexpected(Error("jpeg: ends before its image data"));
    std::string_view payload = jpeg.substr(pos + 2, length - 2);
    // Advanced before the branches, since a continue below skips the copy but must still reach the
    // next segment.
    pos = end;

    std::string_view keep = jpeg.substr(start, end - start);
    if (marker == markerApp1 && payload.starts_with(exifHeader)) {
      auto exif = exifLocation(payload, strip);
      if (!exif) return std::unexpected(exif.error());
      if (exif->present) {
        result.present = true;
        if (strip) {
          appendSegment(&head, marker, exif->strippedHead);
          continue;
        }
      }
    } else if (marker == markerApp1 && isXmp(payload) && xmpNamesLocation(payload)) {
      result.present = true;
      // XMP is not edited: the whole segment is left out, including its unrelated properties.
      if (strip) continue;
    }
    head += keep;
  }
  // Without strip, or when no location was found, strippedHead stays empty and only headLength and
  // present carry the result.
  if (strip && result.present) result.strippedHead = std::move(head);
  return result;
}

}  // namespace platform
