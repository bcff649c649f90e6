// Validators and conditional GETs: ETags that change with the file, HTTP-dates in all three
// forms, and when If-None-Match and If-Modified-Since answer 304.
#include "platform/http/conditional.h"

#include <gtest/gtest.h>

#include <optional>

namespace platform::http {
namespace {

namespace http = beast::http;

constexpr std::int64_t sunday = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(EntityTag, StrongQuotedAndChangesWithEveryPartOfTheStamp) {
  FileStamp stamp{.device = 1, .inode = 0x2a, .size = 4096, .modified = 1'700'000'000'123'456'789};
  std::string tag = entityTag(stamp);
  // The parts are inode, size and modification time in hexadecimal: 0x2a stays 2a, 4096 becomes
  // 1000, and the time in nanoseconds gives the rest. The quotes belong to the tag.
  EXPECT_EQ(tag, "\"2a-1000-17979cfe3d85cd15\"");
  FileStamp otherDevice = stamp;
  otherDevice.device = 2;
  EXPECT_EQ(entityTag(otherDevice), tag);  // the device is left out: it may differ across mounts
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and couldn't share one list. Each change is made to a fresh copy, so a
  // part is tested alone, and a step of one nanosecond must be enough.
  for (auto change : {+[](FileStamp& s) { s.inode += 1; }, +[](FileStamp& s) { s.size += 1; },
                      +[](FileStamp& s) { s.modified += 1; }}) {
    FileStamp changed = stamp;
    change(changed);
    EXPECT_NE(entityTag(changed), tag);
  }
}

TEST(HttpDate, FormatsAsImfFixdate) {
  EXPECT_EQ(httpDate(sunday), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 2000 is divisible by 400 and so has a 29 February, unlike other century years such as 1900.
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // This is the last second that a four-digit year can express.
  EXPECT_EQ(httpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
}

TEST(HttpDate, ParsesTheThreeFormsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  };
  // With 2026 as the current year, 74 is read as 2074, 48 years ahead, and 76 as 2076, exactly 50
  // ahead and still kept. 77 would be 51 ahead and becomes 1977, just as 94 becomes 1994. The form
  // without a comma pads the day to two columns, so "Nov  6" with two spaces is read and "Nov 6"
  // with one is refused.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", sunday},
      {"Sunday, 06-Nov-94 08:49:37 GMT", sunday},
      {"Sun Nov  6 08:49:37 1994", sunday},
      {"Sun Nov 16 08:49:37 1994", sunday + 10 * 86400},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      // A two-digit year more than 50 years ahead is in the past; otherwise in this century.
      {"Monday, 01-Jan-74 00:00:00 GMT", 3281990400},
      {"Wednesday, 01-Jan-76 00:00:00 GMT", 3345062400},
      {"Saturday, 01-Jan-77 00:00:00 GMT", 220924800},
      // The weekday is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", sunday},
      // No such day or time.
      {"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      // Not one of the forms: a zone other than GMT, names in another case, a missing part,
      // something after.
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"784111777", std::nullopt},
      {"", std::nullopt},
  };
  // The current year is passed in, so the results for two-digit years don't change with the clock.
  for (const Case& c : cases) EXPECT_EQ(parseHttpDate(c.text, 2026), c.seconds) << c.text;
  // Each date the server writes reads back as itself.
  for (std::int64_t t : {std::int64_t{0}, sunday, std::int64_t{1'700'000'000}}) {
    // No year is given here: httpDate writes all four digits, so there is no century to choose.
    EXPECT_EQ(parseHttpDate(httpDate(t)), t);
  }
}

TEST(NoneMatch, ListsWeakComparisonAndStar) {
  const std::string_view etag = "\"abc\"";
  struct Case {
    std::string_view field;
    bool hits;
  };
  // A member must be a quoted tag, with or without W/, and match in full: neither "abcd" nor "ab"
  // hits "abc". The bare word and the tag with no closing quote are not tags at all.
  const Case cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},
      {"*", true},
      {"\"x\", \"abc\"", true},
      {"\"x\",W/\"abc\"", true},
      {"\"a,b\", \"abc\"", true},  // a comma inside a tag does not split it
      {"\"abcd\"", false},
      {"\"ab\"", false},
      {"abc", false},
      {"\"abc", false},
      {"", false},
      {"\"x\", junk, \"abc\"", false},  // past a broken member nothing is trusted
  };
  for (const Case& c : cases) EXPECT_EQ(noneMatchHits(c.field, etag), c.hits) << c.field;
  // The weak mark may be on either side; here it is the file's own tag that has it. If-Range would
  // refuse this pair.
  EXPECT_TRUE(noneMatchHits("\"abc\"", "W/\"abc\""));
}

TEST(Preconditions, NotModifiedOnlyWhenTheValidatorsAgree) {
  const std::string etag = "\"abc\"";
  const std::int64_t modified = sunday;
  struct Case {
    const char* name;
    http::verb method;
    // A vector of pairs, since a case may send the same field twice and in a set order.
    std::vector<std::pair<http::field, std::string>> fields;
    Precondition expected;
  };
  // The three dates stand at the file's own second, one second before it and an hour after it. A
  // file counts as unchanged when its time is not later than the date sent, so the first and third
  // give notModified and the second gives proceed.
  const std::string at = httpDate(modified);
  const std::string before = httpDate(modified - 1);
  const std::string after = httpDate(modified + 3600);
  // The method decides what a matching tag means: a get or head is told that its copy is still
  // good, while a post must not go ahead and gets preconditionFailed. If-Modified-Since has no
  // effect on the post. A date that can't be read, or two of them, counts as no condition, so the
  // request proceeds with a full answer.
  const Case cases[] = {
      {"no conditions", http::verb::get, {}, Precondition::proceed},
      {"etag matches",
       http::verb::get,
       {{http::field::if_none_match, etag}},
       Precondition::notModified},
      {"head too",
       http::verb::head,
       {{http::field::if_none_match, etag}},
       Precondition::notModified},
      {"etag differs",
       http::verb::get,
       {{http::field::if_none_match, "\"old\""}},
       Precondition::proceed},
      {"match in a second field line",
       http::verb::get,
       {{http::field::if_none_match, "\"old\""}, {http::field::if_none_match, etag}},
       Precondition::notModified},
      {"star on a post",
       http::verb::post,
       {{http::field::if_none_match, "*"}},
       Precondition::preconditionFailed},
      {"unchanged since",
       http::verb::get,
       {{http::field::if_modified_since, at}},
       Precondition::notModified},
      {"since a later time",
       http::verb::get,
       {{http::field::if_modified_since, after}},
       Precondition::notModified},
      {"changed since",
       http::verb::get,
       {{http::field::if_modified_since, before}},
       Precondition::proceed},
      {"date in an older form",
       http::verb::get,
       {{http::field::if_modified_since, "Sunday, 06-Nov-94 08:49:37 GMT"}},
       Precondition::notModified},
      {"invalid date ignored",
       http::verb::get,
       {{http::field::if_modified_since, "yesterday"}},
       Precondition::proceed},
      {"two dates ignored",
       http::verb::get,
       {{http::field::if_modified_since, at}, {http::field::if_modified_since, at}},
       Precondition::proceed},
      {"since ignored on a post",
       http::verb::post,
       {{http::field::if_modified_since, at}},
       Precondition::proceed},
      // If-None-Match decides alone, whatever the date says.
      {"etag differs, date agrees",
       http::verb::get,
       {{http::field::if_none_match, "\"old\""}, {http::field::if_modified_since, at}},
       Precondition::proceed},
      {"etag matches, date older",
       http::verb::get,
       {{http::field::if_none_match, etag}, {http::field::if_modified_since, before}},
       Precondition::notModified},
  };
  for (const Case& c : cases) {
    http::fields fields;
    // insert adds a line beside one of the same name, where set would replace it; the cases with
    // two tags or two dates depend on both arriving.
    for (const auto& [name, value] : c.fields) fields.insert(name, value);
    EXPECT_EQ(evaluatePreconditions(c.method, fields, etag, modified), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace platform::http
