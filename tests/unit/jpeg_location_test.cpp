// A photo's location: GPS tags in EXIF, or GPS properties in XMP, are found; stripping takes
// out only them and leaves every other byte of the file as it was.
#include "platform/jpeg_location.h"

#include <libexif/exif-data.h>

#include <gtest/gtest.h>

#include <memory>

#include "support/is_ok.h"
#include "support/sample_files.h"

namespace platform {
namespace {

using namespace std::string_literals;
using test_support::exifPayload;
using test_support::IsOk;

std::string segment(unsigned char marker, std::string_view payload) {
  return test_support::jpegSegment(marker, payload);
}

// Drops the reference that exif_data_new_from_data hands to its caller, so a test that returns
// early still releases the data.
struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// The properties go in as attributes of rdf:Description. The s suffix keeps the NUL that ends the
// XMP signature; a plain literal would stop before it and the segment would not be recognized as
// XMP.
std::string xmpPayload(std::string_view properties) {
  return "http://ns.adobe.com/xap/1.0/\0"s +
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description " +
         std::string(properties) + "/></rdf:RDF></x:xmpmeta>";
}

const std::string soi = "\xff\xd8"s;
// The payload is 14 bytes, NULs included, so the segment takes 18 with its marker and length.
// After the two bytes of SOI, the next segment starts at byte 20, which the malformed cases rely
// on.
const std::string jfif = segment(0xe0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s);
const std::string comment = segment(0xfe, "taken by the shed");
const std::string tables = segment(0xdb, std::string(65, '\x10'));
// The image data: a scan header, entropy-coded bytes (with a stuffed FF), a restart marker, EOI.
const std::string image =
    segment(0xda, "\x01\x01\0\0\x3f\0"s) + "\x12\x34\xff\0\x56\xff\xd0\x78\xff\xd9"s;

// libexif is given the whole JPEG and finds the EXIF segment itself, so this reads a file
// independently of the code under test. The result may be null, and callers check it.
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
  // Stripped EXIF keeps its segment without the GPS tags, while an XMP segment with a location
  // goes as a whole, its rating included. A fill byte before a removed segment goes with it. Where
  // no location is present, the last field stays empty because it isn't compared.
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
    // The head runs from the start of the file up to the scan header. For the case without
    // metadata that is 2 bytes of SOI, 18 of JFIF and 69 of tables, 89 in all.
    EXPECT_EQ(found->headLength, soi.size() + c.before.size()) << c.name;
    EXPECT_TRUE(found->strippedHead.empty()) << c.name;

    auto stripped = findJpegLocation(file, true);
    ASSERT_THAT(stripped, IsOk()) << c.name;
    EXPECT_EQ(stripped->present, c.present) << c.name;
    if (!c.present) {
      // With nothing to remove no new head is built even when stripping is asked for, so an empty
      // head means that the file stays as it is.
      EXPECT_TRUE(stripped->strippedHead.empty()) << c.name;
      continue;
    }
    // Only the metadata changed, and no location is left in it.
    EXPECT_TRUE(stripped->strippedHead == soi + c.after) << c.name;
    // The cut is made at headLength, which counts bytes of the original file; the stripped head is
    // shorter, and its own size would leave part of the old metadata in the result.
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
  // Proves that libexif sees GPS tags before stripping; otherwise finding none afterwards would
  // show nothing.
  ASSERT_GT(before->ifd[EXIF_IFD_GPS]->count, 0u);
  auto stripped = findJpegLocation(file, true);
  ASSERT_THAT(stripped, IsOk());
  ExifDataPtr after = loadExif(stripped->strippedHead + file.substr(stripped->headLength));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ifd[EXIF_IFD_GPS]->count, 0u);
  // The entry belongs to the loaded data and is not released here.
  ExifEntry* make = exif_content_get_entry(after->ifd[EXIF_IFD_0], EXIF_TAG_MAKE);
  ASSERT_NE(make, nullptr);
  // The value is compared over its stored size, with the NUL that EXIF counts as part of a text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(make->data), make->size), "Garden Cam\0"s);
  // These are the thumbnail's bytes. The size is asserted first because the next line reads the
  // last of them, at index 63.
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
  // A length field counts its own two bytes, so a value of 1 is malformed. Error positions count
  // from the start of the file: 2 is right after SOI, and 20 is the stray x after the JFIF
  // segment. A file that just stops gets the same error wherever it was cut.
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
    // Both modes must refuse a file with the same error, so asking for a strip doesn't change what
    // counts as malformed.
    for (bool strip : {false, true}) {
      auto found = findJpegLocation(c.file, strip);
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform
