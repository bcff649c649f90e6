/*
 * Builds the sample bytes in memory: jpegSegment frames a payload, exifPayload has libexif
 * serialise a few entries, and jpegPhoto strings such segments together. The string literals carry
 * the s suffix because the data holds zero bytes, at which a plain C string would end.
 */
#include "support/sample_files.h"

#include <libexif/exif-data.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace test_support {
namespace {

using namespace std::string_literals;

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

// bytes must hold components values of format: a rational takes 8 bytes, so 3 of them need 24, and
// ASCII counts its closing zero, so "Garden Cam" is 11.
void addEntry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned components,
              std::string_view bytes) {
  ExifEntry* entry = exif_entry_new();
  entry->tag = tag;
  entry->format = format;
  entry->components = components;
  entry->size = static_cast<unsigned>(bytes.size());
  // libexif frees the entry's data itself, hence malloc rather than new.
  entry->data = static_cast<unsigned char*>(std::malloc(bytes.size()));
  std::memcpy(entry->data, bytes.data(), bytes.size());
  exif_content_add_entry(data->ifd[ifd], entry);
  exif_entry_unref(entry);
}

// 51°30'N, as three rationals in Intel order.
std::string latitude() {
  // memcpy keeps the host's byte order, so this gives Intel order on a little-endian machine.
  auto rational = [](std::uint32_t n, std::uint32_t d) {
    std::string r(8, '\0');
    std::memcpy(r.data(), &n, 4);
    std::memcpy(r.data() + 4, &d, 4);
    return r;
  };
  return rational(51, 1) + rational(30, 1) + rational(0, 1);
}

}  // namespace

std::string jpegSegment(unsigned char marker, std::string_view payload) {
  // The length counts its own two bytes but not the marker: 65 bytes of payload give 67, written
  // 00 43. Two bytes hold at most 65535, so a payload may have up to 65533.
  std::size_t length = payload.size() + 2;
  return "\xff"s + static_cast<char>(marker) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xff) + std::string(payload);
}

std::string exifPayload(bool withGps) {
  std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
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

std::string jpegPhoto(bool withLocation) {
  // The scan data includes a stuffed ff 00 and a restart marker, ff d0, neither of which ends it.
  return "\xff\xd8"s + jpegSegment(0xe0, "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s) +
         jpegSegment(0xe1, exifPayload(withLocation)) + jpegSegment(0xdb, std::string(65, '\x10')) +
         jpegSegment(0xda, "\x01\x01\0\0\x3f\0"s) + "\x12\x34\xff\0\x56\xff\xd0\x78\xff\xd9"s;
}

std::string pngImage() {
  return "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde"
         "\0\0\0\x0cIDATx\x9c\x63\x60\x60\x60\0\0\0\x04\0\x01\xf6\x17\x38\x55\0\0\0\0IEND\xae\x42"
         "\x60\x82"s;
}

}  // namespace test_support
