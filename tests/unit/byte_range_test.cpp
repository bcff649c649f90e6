// Range requests: which bytes a Range asks of a file, when If-Range lets it, and the
// Content-Range of the answer.
#include "platform/http/byte_range.h"

#include <gtest/gtest.h>

#include "platform/http/conditional.h"

namespace platform::http {
namespace {

TEST(ByteRange, OneRangeAgainstASize) {
  // The default answer stands for sending the whole file, as if no Range had come.
  const RangeAnswer whole{};
  const RangeAnswer unsatisfiable{RangeAnswer::unsatisfiable, {}};
  // Both positions are inclusive: partial(0, 499) is 500 bytes.
  auto partial = [](std::uint64_t first, std::uint64_t last) {
    return RangeAnswer{RangeAnswer::partial, {first, last}};
  };
  struct Case {
    std::string_view range;
    std::uint64_t size;
    RangeAnswer answer;
  };
  // A suffix counts back from the end: "-200" of 1000 starts at 1000 - 200 = 800. The 23-digit
  // numbers don't fit in 64 bits and must act as very large ones, neither wrapping nor making the
  // range invalid: as a last position they clip to 999, as a first one they lie past the end. An
  // empty file has no position to offer, so even "0-" can't be satisfied.
  const Case cases[] = {
      {"bytes=0-499", 1000, partial(0, 499)},
      {"bytes=500-999", 1000, partial(500, 999)},
      {"bytes=500-", 1000, partial(500, 999)},
      {"bytes=-200", 1000, partial(800, 999)},
      {"bytes=0-0", 1000, partial(0, 0)},
      {"bytes=999-999", 1000, partial(999, 999)},
      {"BYTES=1-2", 1000, partial(1, 2)},
      {" bytes=1-2 ", 1000, partial(1, 2)},
      // Clipped to the file: a last position past its end, a suffix longer than it.
      {"bytes=900-5000", 1000, partial(900, 999)},
      {"bytes=0-99999999999999999999999", 1000, partial(0, 999)},
      {"bytes=-5000", 1000, partial(0, 999)},
      {"bytes=-99999999999999999999999", 1000, partial(0, 999)},
      // Nothing of the file is in it.
      {"bytes=1000-", 1000, unsatisfiable},
      {"bytes=1000-2000", 1000, unsatisfiable},
      {"bytes=99999999999999999999999-", 1000, unsatisfiable},
      {"bytes=-0", 1000, unsatisfiable},
      {"bytes=0-", 0, unsatisfiable},
      {"bytes=-1", 0, unsatisfiable},
      // Several ranges: the whole file.
      {"bytes=0-1,5-6", 1000, whole},
      {"bytes=0-1, 2000-3000", 1000, whole},
      // Not a range to honour: ignored.
      {"", 1000, whole},
      {"bytes=", 1000, whole},
      {"bytes=-", 1000, whole},
      {"bytes=5-1", 1000, whole},
      {"bytes=a-b", 1000, whole},
      {"bytes=1-2-3", 1000, whole},
      {"bytes=+1-2", 1000, whole},
      {"bytes=0x10-", 1000, whole},
      {"items=0-1", 1000, whole},
      {"bytes 0-1", 1000, whole},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluateRange(c.range, c.size), c.answer) << c.range << " of " << c.size;
  }
}

TEST(ByteRange, IfRangeByStrongTagOrExactDate) {
  // The quotes are part of the tag.
  const std::string etag = "\"abc\"";
  const std::int64_t modified = 784111777;
  struct Case {
    std::string ifRange;
    bool allows;
  };
  // A date must name the very second of the change; one second later is refused too, although
  // If-Modified-Since would accept it.
  const Case cases[] = {
      {etag, true},
      {" " + etag + " ", true},
      {"\"abd\"", false},
      {"W/" + etag, false},  // If-Range compares strongly
      {httpDate(modified), true},
      {httpDate(modified + 1), false},
      {httpDate(modified - 1), false},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"tomorrow", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ifRangeAllows(c.ifRange, etag, modified), c.allows) << c.ifRange;
  // Even identical tags don't match here, since a strong comparison fails once a tag is weak.
  EXPECT_FALSE(ifRangeAllows("W/\"abc\"", "W/\"abc\"", modified));
}

TEST(ByteRange, ContentRangeTexts) {
  EXPECT_EQ(contentRange({0, 499}, 1000), "bytes 0-499/1000");
  EXPECT_EQ(contentRange({999, 999}, 1000), "bytes 999-999/1000");
  EXPECT_EQ(unsatisfiedContentRange(1000), "bytes */1000");
  EXPECT_EQ(unsatisfiedContentRange(0), "bytes */0");
  // Both ends count: 19 - 10 + 1 = 10. The extra parentheses keep the preprocessor from splitting
  // the macro's argument at the comma inside the braces.
  EXPECT_EQ((ByteRange{10, 19}.length()), 10u);
}

}  // namespace
}  // namespace platform::http
