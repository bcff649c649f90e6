/*
 * Checks the media type that detectContentType derives from the leading bytes of some data. One
 * table pins the answer for each kind of content, and the other tests pin how far the function
 * reads and how it copes with data cut short. Data that matches no signature falls back to plain
 * text, or to application/octet-stream once it holds a control byte that text does not use. The
 * tests share no state, so they can run in any order.
 */
#include "platform/http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

using namespace std::string_literals;

// The near misses matter as much as the matches. A tag counts only when a space or ">" follows it,
// so "<html" and "<html\n>" stay text, and "<abbr>" is not taken for "<a". Whitespace is skipped
// before HTML and XML but not before "%PDF-", and XML alone of the markup is matched by case.
TEST(Sniff, Table) {
  struct Case {
    const char* name;
    // A std::string, because many samples hold NUL bytes. Those literals need the s suffix:
    // without it "abc\0def" would end at the NUL, arrive as "abc" and be reported as text.
    std::string data;
    // A view, so the string behind it must outlive the table. The literals do, and html and text
    // are declared before cases for that reason.
    std::string_view type;
  };
  const std::string html = "text/html; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  // The mp4 samples begin with a four-byte big-endian box size: 0x18 is 24, exactly the bytes
  // given, while 0x40 claims 64 where 16 exist and so gives no match. Their literals are split
  // after the size because a hex escape takes every hex digit that follows, and the "f" of "ftyp"
  // would be read as part of it. In the webm sample 0x84 is a one-byte size meaning four, the
  // length of "webm".
  const Case cases[] = {
      {"empty", "", text},
      {"doctype", "<!DOCTYPE html>\n<html><body>Hi</body></html>", html},
      {"doctype upper", "<!DOCTYPE HTML>", html},
      {"doctype with space", "<!doctype html lang=en>", html},
      {"html tag", "<html>", html},
      {"html tag mixed case", "<HtMl lang=\"en\">", html},
      {"leading whitespace", " \t\r\n\f<html>", html},
      {"head", "<head>", html},
      {"script", "<script>x()</script>", html},
      {"iframe", "<iframe src=x>", html},
      {"h1", "<h1>Title</h1>", html},
      {"div", "<div class=x>", html},
      {"font", "<font>", html},
      {"table", "<TABLE>", html},
      {"anchor", "<a href=\"/\">home</a>", html},
      {"style", "<style>", html},
      {"title", "<title>Garden</title>", html},
      {"bold", "<b>bold</b>", html},
      {"body", "<body>", html},
      {"br", "<br>", html},
      {"paragraph", "<p>text", html},
      {"comment", "<!-- layout -->", html},
      {"comment then tag", "<!-->", html},
      {"tag without terminator", "<html", text},
      {"tag followed by newline", "<html\n>", text},
      {"unknown tag", "<span>x</span>", text},
      {"longer tag name", "<abbr>x</abbr>", text},
      {"comment without space", "<!--x-->", text},
      {"text before tag", "Hello <html>", text},
      {"plain text", "Just some words.\nAnd a second line.\n", text},
      {"utf-8 text", "caf\xC3\xA9 \xE2\x82\xAC", text},
      {"escape and tab are text", "\x1B[1mbold\x1B[0m\tok", text},
      {"xml", "<?xml version=\"1.0\"?><feed/>", "text/xml; charset=utf-8"},
      {"xml after whitespace", "\n  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml is case sensitive", "<?XML version=\"1.0\"?>", text},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf after whitespace", " %PDF-1.7", text},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0H\0i"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEH\0i\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"utf-8 bom before html", "\xEF\xBB\xBF<html>", "text/plain; charset=utf-8"},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"gif87", "GIF87a\x01\0\x01\0"s, "image/gif"},
      {"gif89", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"mp3 with id3", "ID3\x04\0\0"s, "audio/mpeg"},
      {"mp4 major brand",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0isomavc1"s,
       "video/mp4"},
      {"mp4 compatible brand",
       "\0\0\0\x18"
       "ftypM4V \0\0\0\0isommp41"s,
       "video/mp4"},
      {"mp4 box larger than data",
       "\0\0\0\x40"
       "ftypmp42\0\0\0\0"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
      {"woff", "wOFF\0\x01\0\0"s, "font/woff"},
      {"woff2", "wOF2\0\x01\0\0"s, "font/woff2"},
      {"ttf", "\0\x01\0\0\0\x0F"s, "font/ttf"},
      {"otf", "OTTO\0\x0B"s, "font/otf"},
      {"gzip", "\x1F\x8B\x08\0\0\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
      {"nul byte", "abc\0def"s, "application/octet-stream"},
      {"control byte", "abc\x01", "application/octet-stream"},
      {"vertical tab", "abc\x0B", "application/octet-stream"},
      {"byte 0x1F", "abc\x1F", "application/octet-stream"},
      {"form feed and cr are text", "a\f\r\nb", text},
  };
  for (const auto& c : cases) EXPECT_EQ(detectContentType(c.data), c.type) << c.name;
}

// Pins the limit from both sides, once with a byte that turns text into binary and once with a tag
// behind skipped whitespace.
TEST(Sniff, ReadsOnlyTheFirst512Bytes) {
  std::string text(512, 'a');
  // The NUL sits at index 512, the first byte past the limit, so it goes unseen. In the next check
  // it sits at index 511, the last byte read, and decides the result.
  EXPECT_EQ(detectContentType(text + '\0'), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(std::string(511, 'a') + '\0'), "application/octet-stream");

  std::string spaces(600, ' ');
  // Only spaces fall within the limit here. With 500 of them, the tag fills bytes 500 to 505 and
  // is found.
  EXPECT_EQ(detectContentType(spaces + "<html>"), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(std::string(500, ' ') + "<html>"), "text/html; charset=utf-8");
}

// A signature check must stay inside the bytes it was given, however the bytes end.
TEST(Sniff, TruncatedSignaturesStayInsideTheData) {
  // An EBML header whose DocType size byte claims seven bytes where none follow.
  EXPECT_EQ(detectContentType("\x1A\x45\xDF\xA3\x42\x82\x02"s), "application/octet-stream");

  struct Sample {
    const char* name;
    std::string data;
  };
  // These formats are recognised by reading a size or looking at a later offset, or by a long
  // pattern, so a cut can fall in the middle of a check.
  const Sample samples[] = {
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s},
      {"webm with an eight-byte size", "\x1A\x45\xDF\xA3\x42\x82\x01\x00\x00webm"s},
      {"mp4",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0isomavc1"s},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s},
      {"doctype", "<!DOCTYPE HTML>"},
  };
  // The bound is inclusive: n runs from the empty string to the whole sample. The type is not
  // compared, since a prefix may rightly be reported as something else.
  for (const Sample& s : samples)
    for (std::size_t n = 0; n <= s.data.size(); ++n)
      EXPECT_NO_THROW(detectContentType(s.data.substr(0, n)))
          << "first " << n << " bytes of " << s.name;
}

TEST(Sniff, RenderedPageIsHtml) {
  // Starts with a newline, so the doctype is found only after whitespace is skipped.
  const std::string page =
      "\n<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta "
      "charset=\"utf-8\"><title>Garden</title></head>\n"
      "<body><h1>Garden</h1><div>Tomatoes &amp; beans</div></body>\n</html>\n";
  EXPECT_EQ(detectContentType(page), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace platform::http
