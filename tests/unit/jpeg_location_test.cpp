// A photo's location: GPS tags in EXIF, or GPS properties in XMP, are found; stripping takes
// out only them and leaves every other byte of the file as it was.
#include "platform/jpeg_location.h"

#include <libexif/exif-data.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/is_ok.h"

namespace platform {
namespace {

using namespace std::string_literals;
using test_support::IsOk;

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

void addEntry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned components,
              std::string_view bytes) {
  ExifEntry* entry = exif_entry_new();
  entry->tag = tag;
  entry->format = format;
  entry->components = components;
  entry->size = static_cast<unsigned>(bytes.size());
  entry->data = static_cast<unsigned char*>(std::malloc(bytes.size()));
  std::memcpy(entry->data, bytes.data(), bytes.size());
  exif_content_add_entry(data->ifd[ifd], entry);
  exif_entry_unref(entry);
}

// 51°30'N, as three rationals in Intel order.
std::string latitude() {
  auto rational = [](std::uint32_t n, std::uint32_t d) {
    std::string r(8, '\0');
    std::memcpy(r.data(), &n, 4);
    std::memcpy(r.data() + 4, &d, 4);
    return r;
  };
  return rational(51, 1) + rational(30, 1) + rational(0, 1);
}

// An EXIF segment's payload ("Exif\0\0" and the TIFF data) with a camera's name, a thumbnail
// and, when asked, a GPS position.
std::string exifPayload(bool withGps) {
  ExifDataPtr data(exif_data_new());
  exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
  addEntry(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE, EXIF_FORMAT_ASCII, 11, "Garden Cam\0"s);
  if (withGps) {
    addEntry(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF),
             EXIF_FORMAT_ASCII, 2, "N\0"s);
    addEntry(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE),
             EXIF_FORMAT_RATIONAL, 3, latitude());
  }
  data->size = 64;
  data->data = static_cast<unsigned char*>(std::malloc(data->size));
  std::memset(data->data, 0x5a, data->size);
  unsigned char* saved = nullptr;
  unsigned size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  std::string payload(reinterpret_cast<char*>(saved), size);
  std::free(saved);
  return payload;
}

std::string segment(unsigned char marker, std::string_view payload) {
  std::size_t length = payload.size() + 2;
  return "\xff"s + static_cast<char>(marker) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + std::string(payload);
}

std::string xmpPayload(std::string_view properties) {
  return "http://ns.adobe.com/xap/1.0/\0"s +
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description " +
         std::string(properties) + "/></rdf:RDF></x:xmpmeta>";
}

const std::string soi = "\xff\xd8"s;
const std::string jfif = segment(0xe0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s);
const std::string comment = segment(0xfe, "taken by the shed");
const std::string tables = segment(0xdb, std::string(65, '\x10'));
// The image data: a scan header, entropy-coded bytes (with a stuffed FF), a restart marker, EOI.
const std::string image =
    segment(0xda, "\x01\x01\0\0\x3f\0"s) + "\x12\x34\xff\0\x56\xff\xd0\x78\xff\xd9"s;

ExifDataPtr loadExif(std::string_view jpeg) {
  return ExifDataPtr(exif_data_new_from_data(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                             static_cast<unsigned>(jpeg.size())));
}

TEST(JpegLocation, FindsAndStripsOnlyTheLocation) {
  const std::string withGps = exifPayload(true);
  const std::string withoutGps = exifPayload(false);
  const std::string xmpGps = xmpPayload("exif:GPSLatitude=\"51,30.0N\" xmp:Rating=\"5\"");
  const std::string xmpPlain = xmpPayload("xmp:Rating=\"5\"");
  struct Case {
    const char* name;
    std::string before;  // the metadata segments after SOI
    bool present;
    std::string after;  // the same without the location
  };
  const Case cases[] = {
      {"EXIF with GPS", jfif + segment(0xe1, withGps) + comment + tables, true,
       jfif + segment(0xe1, withoutGps) + comment + tables},
      {"EXIF without GPS", jfif + segment(0xe1, withoutGps) + tables, false, ""},
      {"no metadata", jfif + tables, false, ""},
      {"XMP with a location", jfif + segment(0xe1, xmpGps) + tables, true, jfif + tables},
      {"XMP without one", segment(0xe1, xmpPlain) + tables, false, ""},
      {"both, with fill bytes before a marker",
       segment(0xe1, withGps) + "\xff"s + segment(0xe1, xmpGps) + tables, true,
       segment(0xe1, withoutGps) + tables},
  };
  for (const Case& c : cases) {
    const std::string file = soi + c.before + image;
    auto found = findJpegLocation(file, false);
    ASSERT_THAT(found, IsOk()) << c.name;
    EXPECT_EQ(found->present, c.present) << c.name;
    EXPECT_EQ(found->headLength, soi.size() + c.before.size()) << c.name;
    EXPECT_TRUE(found->strippedHead.empty()) << c.name;

    auto stripped = findJpegLocation(file, true);
    ASSERT_THAT(stripped, IsOk()) << c.name;
    EXPECT_EQ(stripped->present, c.present) << c.name;
    if (!c.present) {
      EXPECT_TRUE(stripped->strippedHead.empty()) << c.name;
      continue;
    }
    // Only the metadata changed, and no location is left in it.
    EXPECT_TRUE(stripped->strippedHead == soi + c.after) << c.name;
    std::string result = stripped->strippedHead + file.substr(stripped->headLength);
    EXPECT_TRUE(result.ends_with(image)) << c.name;
    auto again = findJpegLocation(result, false);
    ASSERT_THAT(again, IsOk()) << c.name;
    EXPECT_FALSE(again->present) << c.name;
  }
}

// What libexif reads back from a stripped photo: the camera and thumbnail kept, no GPS.
TEST(JpegLocation, StrippedExifKeepsTheOtherTags) {
  const std::string file = soi + jfif + segment(0xe1, exifPayload(true)) + tables + image;
  ExifDataPtr before = loadExif(file);
  ASSERT_TRUE(before);
  ASSERT_GT(before->ifd[EXIF_IFD_GPS]->count, 0u);
  auto stripped = findJpegLocation(file, true);
  ASSERT_THAT(stripped, IsOk());
  ExifDataPtr after = loadExif(stripped->strippedHead + file.substr(stripped->headLength));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ifd[EXIF_IFD_GPS]->count, 0u);
  ExifEntry* make = exif_content_get_entry(after->ifd[EXIF_IFD_0], EXIF_TAG_MAKE);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(make->data), make->size), "Garden Cam\0"s);
  ASSERT_EQ(after->size, 64u);
  EXPECT_EQ(after->data[63], 0x5a);
}

TEST(JpegLocation, MalformedFilesAreErrors) {
  const std::string exif = segment(0xe1, exifPayload(true));
  struct Case {
    const char* name;
    std::string file;
    std::string_view error;
  };
  const Case cases[] = {
      {"a PNG", "\x89PNG\r\n\x1a\n"s, "jpeg: not a JPEG"},
      {"empty", "", "jpeg: not a JPEG"},
      {"only SOI", soi, "jpeg: ends before its image data"},
      {"metadata only", soi + exif, "jpeg: ends before its image data"},
      {"a segment cut short", soi + exif.substr(0, 40), "jpeg: ends before its image data"},
      {"a length cut short", soi + "\xff\xe1\x01"s, "jpeg: ends before its image data"},
      {"a length below 2", soi + "\xff\xe1\0\x01"s + image, "jpeg: malformed segment at byte 2"},
      {"no marker", soi + jfif + "x" + image, "jpeg: malformed segment at byte 20"},
  };
  for (const Case& c : cases) {
    for (bool strip : {false, true}) {
      auto found = findJpegLocation(c.file, strip);
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform
