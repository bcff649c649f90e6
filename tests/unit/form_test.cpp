/*
 * Checks how form fields are read from a request: splitting a query, parsing a media type, and
 * decoding URL-encoded and multipart bodies. Most tests build a FormRequest around a body held in
 * memory, run one parsing task to its end, and then compare the fields, the error or the refusal
 * left on its Request. A PieceBodyReader takes the place of the plain string body where a test
 * sets the size of the pieces, ends the body with a failure or counts what was read. Limits are
 * changed after the request is built but before its first parse, because the outcome is kept on
 * the request and repeated by later calls.
 */
#include "platform/http/form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/http/media_type.h"
#include "support/content_types.h"
#include "support/run_task.h"

namespace platform::http {
namespace {

using namespace std::string_literals;
using beast::http::verb;
using test_support::multipartField;

const char* const urlEncoded = "application/x-www-form-urlencoded";

// The outcome of a task that must finish.
template <typename T>
T run(Task<T> task) {
  return test_support::runTask(std::move(task)).value();
}

// A body delivered in pieces of at most pieceSize bytes, optionally failing where it ends.
class PieceBodyReader : public BodyReader {
 public:
  // With the default failure, which tests false, the body ends cleanly: a read past the last byte
  // gives 0.
  PieceBodyReader(std::string data, std::size_t pieceSize, Error failure = {})
      : data_(std::move(data)), pieceSize_(pieceSize), failure_(std::move(failure)) {}

  // Gives the smallest of the buffer, the piece size and what is left. With "body=abc" in pieces
  // of 3 and a large buffer the reads give 3, 3 and 2 bytes, and the fourth reports the end or the
  // failure.
  Task<Result<std::size_t>> read(std::span<char> buf) override {
    // Counts the reads that meet the end or the failure too, so a caller that merely tries again
    // also shows up in reads().
    ++reads_;
    std::size_t n = std::min({buf.size(), pieceSize_, data_.size() - served_});
    // The failure waits until n is 0, so the bytes before it are delivered first. served_ no
    // longer moves then, and further reads repeat the same failure.
    if (n == 0 && failure_) co_return std::unexpected(failure_);
    std::copy_n(data_.data() + served_, n, buf.data());
    served_ += n;
    co_return n;
  }

  std::size_t served() const { return served_; }
  int reads() const { return reads_; }

 private:
  std::string data_;
  std::size_t pieceSize_;
  Error failure_;
  std::size_t served_ = 0;
  int reads_ = 0;
};

// A request to /save/X?query with the given content type (none when empty) and body.
struct FormRequest {
  // The header is filled in only after request has been built on it, and a test may add fields
  // later still; the parser has to see both.
  FormRequest(verb method, std::string query, std::string_view contentType,
              std::unique_ptr<BodyReader> reader)
      : body(std::move(reader)),
        request{.header = header, .path = "/save/X", .rawQuery = std::move(query), .body = *body} {
    header.method(method);
    // query was moved into the request by the initializer above, so the target must be built from
    // request.rawQuery and not from the parameter.
    header.target(request.rawQuery.empty() ? "/save/X" : "/save/X?" + request.rawQuery);
    if (!contentType.empty())
      header.set(beast::http::field::content_type, std::string(contentType));
  }
  FormRequest(verb method, std::string query, std::string_view contentType, std::string data)
      : FormRequest(method, std::move(query), contentType,
                    std::make_unique<StringBodyReader>(std::move(data))) {}

  // The order of these members matters: they are initialised as declared, and request takes *body,
  // so body has to be set before it. body also owns the reader and must live as long as request is
  // used.
  RequestHeader header;
  std::unique_ptr<BodyReader> body;
  Request request;
};

// The boundary must stay the one that multipartField writes and that the closing "--b0--" in the
// test bodies repeats.
const char* const multipart = "multipart/form-data; boundary=b0";

// Both & and ; separate pairs, and the first = ends the name, so "k=a=b" gives the value "a=b".
// Decoding comes after splitting: %26 and %3D become data, not separators. Empty stretches between
// separators add nothing, but a lone "=" is a pair with an empty name and value. Bytes that are
// not UTF-8 and a decoded zero byte are kept as they are.
TEST(FormParseQuery, SplitsPairsAndDecodesThem) {
  const struct {
    std::string text;
    Values fields;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1;b=2&c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a=1&a=2&a=1", {{"a", "1"}, {"a", "2"}, {"a", "1"}}},
      {"a+b=c+d++", {{"a b", "c d  "}}},
      {"%41%62=%6a%6A%2B%26%3D%3B%25", {{"Ab", "jj+&=;%"}}},
      {"k", {{"k", ""}}},
      {"k=", {{"k", ""}}},
      {"=v", {{"", "v"}}},
      {"=", {{"", ""}}},
      {"&&a=1&;&", {{"a", "1"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"t=caf%C3%A9\xff%00", {{"t", "caf\xc3\xa9\xff\0"s}}},
      {"line=one%0D%0Atwo", {{"line", "one\r\ntwo"}}},
  };
  for (const auto& c : cases) {
    Values fields;
    Error error = parseQuery(c.text, fields);
    EXPECT_FALSE(error) << c.text << ": " << error.text();
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

// A bad escape in the name or the value drops that pair alone, and parsing goes on. The error
// quotes the % with up to two characters after it: "k=%%41" fails on its first %, so "%%4" is
// quoted, and "k=%4" has only "%4" to show.
TEST(FormParseQuery, DropsPairsWithBadEscapesAndReportsTheFirst) {
  const struct {
    std::string text;
    Values fields;
    std::string error;
  } cases[] = {
      {"message=50%zz", {}, "invalid URL escape \"%zz\""},
      {"a=1&k=%zz&b=2", {{"a", "1"}, {"b", "2"}}, "invalid URL escape \"%zz\""},
      {"k=%4", {}, "invalid URL escape \"%4\""},
      {"k=%", {}, "invalid URL escape \"%\""},
      {"k=%4z&j=1", {{"j", "1"}}, "invalid URL escape \"%4z\""},
      {"k=%%41", {}, "invalid URL escape \"%%4\""},
      {"%g1=v;ok=1", {{"ok", "1"}}, "invalid URL escape \"%g1\""},
      {"a=%x1&b=%yy", {}, "invalid URL escape \"%x1\""},
  };
  for (const auto& c : cases) {
    Values fields;
    Error error = parseQuery(c.text, fields);
    EXPECT_EQ(error.text(), c.error) << c.text;
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

// The type and the parameter names are lower-cased, while values keep their case, as the boundary
// AbC does. One trailing semicolon is accepted.
TEST(FormMediaType, ParsesTypeAndParameters) {
  Result<MediaType> media =
      parseMediaType(" Multipart/Form-Data ; Boundary=AbC ;charset = \"utf-8\"; q=\"a\\\"b\\\\\";");
  ASSERT_TRUE(media) << media.error().text();
  EXPECT_EQ(media->type, "multipart/form-data");
  EXPECT_EQ(media->param("boundary"), "AbC");
  EXPECT_EQ(media->param("charset"), "utf-8");
  EXPECT_EQ(media->param("q"), "a\"b\\");
  EXPECT_EQ(media->param("missing"), "");

  // The backslash in "C:\a.txt" stays because a letter follows it, unlike those before a quote or
  // another backslash above. An absent parameter also reads as "", so only params.contains can
  // show that the empty name was sent.
  Result<MediaType> disposition = parseMediaType("form-data; name=\"\"; filename=\"C:\\a.txt\"");
  ASSERT_TRUE(disposition) << disposition.error().text();
  EXPECT_EQ(disposition->type, "form-data");
  EXPECT_EQ(disposition->param("filename"), "C:\\a.txt");
  EXPECT_TRUE(disposition->params.contains("name"));
}

// An empty parameter between two semicolons is an error, though a trailing semicolon is not. Since
// names are compared without regard to case, a=1 and A=2 count as a duplicate.
TEST(FormMediaType, RejectsWhatCannotBeRead) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "mime: no media type"},
      {"; charset=utf-8", "mime: no media type"},
      {"text plain", "mime: expected slash after first token"},
      {"text/", "mime: expected token after slash"},
      {"text/plain/x", "mime: unexpected content after media subtype"},
      {"text/plain; charset", "mime: invalid media parameter"},
      {"text/plain; charset=", "mime: invalid media parameter"},
      {"text/plain; =utf-8", "mime: invalid media parameter"},
      {"text/plain; a=\"open", "mime: invalid media parameter"},
      {"text/plain; a=1 b=2", "mime: invalid media parameter"},
      {"text/plain; ; a=1", "mime: invalid media parameter"},
      {"text/plain; a=1; A=2", "mime: duplicate parameter name"},
  };
  for (const auto& c : cases) {
    Result<MediaType> media = parseMediaType(c.text);
    // This has to be an ASSERT: error() may be read only when the result holds no value.
    ASSERT_FALSE(media) << c.text;
    EXPECT_EQ(media.error().text(), c.error) << c.text;
  }
}

// Shared by two tests: expected is the field's value in the first and the text of the error in the
// second.
struct LookupCase {
  const char* what;
  verb method;
  std::string query;
  std::string contentType;
  std::string body;
  std::string expected;
};

// The search ends at the first source that has the field, even with an empty value: "body=" in the
// body hides body=q in the query. A URL-encoded body counts for POST, PUT and PATCH but not for
// GET or DELETE, whereas a multipart body is read even for a GET. A field found nowhere gives ""
// and no error.
TEST(FormValue, TakesBodyFieldsThenQueryThenMultipart) {
  const LookupCase cases[] = {
      {"body before query", verb::post, "body=q", urlEncoded, "body=b", "b"},
      {"query when the body lacks it", verb::post, "body=q", urlEncoded, "other=b", "q"},
      {"first of repeated body values", verb::post, "", urlEncoded, "body=1&body=2", "1"},
      {"PUT body", verb::put, "", urlEncoded, "body=b", "b"},
      {"PATCH body", verb::patch, "", urlEncoded, "body=b", "b"},
      {"GET body is not read", verb::get, "", urlEncoded, "body=b", ""},
      {"GET query", verb::get, "body=abc", urlEncoded, "body=b", "abc"},
      {"DELETE body is not read", verb::delete_, "", urlEncoded, "body=b", ""},
      {"no content type, no body fields", verb::post, "", "", "body=b", ""},
      {"other content type, no body fields", verb::post, "", "text/plain", "body=b", ""},
      {"content type with charset", verb::post, "",
       "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "body=b", "b"},
      {"query before multipart", verb::post, "body=q", multipart,
       multipartField("body", "m") + "--b0--", "q"},
      {"multipart of a POST", verb::post, "", multipart, multipartField("body", "m") + "--b0--",
       "m"},
      {"multipart of a GET", verb::get, "", multipart,
       multipartField("x", "1") + multipartField("body", "a\r\nb") + "--b0--", "a\r\nb"},
      {"missing everywhere", verb::post, "a=1", urlEncoded, "b=2", ""},
      {"empty but present", verb::post, "body=q", urlEncoded, "body=", ""},
  };
  for (const LookupCase& c : cases) {
    FormRequest form(c.method, c.query, c.contentType, c.body);
    Result<std::string> value = run(formValue(form.request, "body"));
    ASSERT_TRUE(value) << c.what << ": " << value.error().text();
    EXPECT_EQ(*value, c.expected) << c.what;
  }
}

// One unreadable source fails the lookup even if the field itself was fine: "message=50%zz&body=b"
// gives an error, not "b". When two sources are bad the earlier one is reported, so the query's
// %q1 comes before the malformed delimiter of the multipart body.
TEST(FormValue, ReportsTheFirstFormThatCannotBeRead) {
  const LookupCase cases[] = {
      {"bad escape in the body", verb::post, "", urlEncoded, "message=50%zz&body=b",
       "invalid URL escape \"%zz\""},
      {"bad escape in the query", verb::get, "body=%4", "", "", "invalid URL escape \"%4\""},
      {"body before query", verb::post, "q=%q1", urlEncoded, "b=%g1", "invalid URL escape \"%g1\""},
      {"query before multipart", verb::post, "q=%q1", multipart, "--b0 junk",
       "invalid URL escape \"%q1\""},
      {"unreadable content type", verb::post, "", "text plain", "body=b",
       "mime: expected slash after first token"},
      {"unreadable content type of a GET", verb::get, "", ";", "", "mime: no media type"},
      {"invalid parameter", verb::post, "", "application/x-www-form-urlencoded; charset", "body=b",
       "mime: invalid media parameter"},
      {"no boundary", verb::post, "", "multipart/form-data", "",
       "no multipart boundary param in Content-Type"},
      {"empty boundary", verb::post, "", "multipart/form-data; boundary=\"\"", "",
       "no multipart boundary param in Content-Type"},
      {"malformed multipart", verb::post, "", multipart, "--b0 junk\r\n",
       "multipart: malformed delimiter line"},
      {"multipart without its end", verb::get, "", multipart, multipartField("body", "m"),
       "multipart: NextPart: EOF"},
  };
  for (const LookupCase& c : cases) {
    FormRequest form(c.method, c.query, c.contentType, c.body);
    Result<std::string> value = run(formValue(form.request, "body"));
    ASSERT_FALSE(value) << c.what;
    EXPECT_EQ(value.error().text(), c.expected) << c.what;
    // The error is also stored on the request, where later calls find it.
    EXPECT_EQ(form.request.formError.text(), c.expected) << c.what;
  }
}

// A bad body does not keep the query from being parsed. Each source loses only its bad pair,
// message and the second q, and the error returned is the body's, which comes first.
TEST(FormParseForm, KeepsTheGoodPairsBesideABadOne) {
  FormRequest form(verb::post, "q=1&q=%", urlEncoded, "email=ann&message=50%zz&x=%41");
  Error error = run(parseForm(form.request));
  EXPECT_EQ(error.text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(*form.request.postForm, (Values{{"email", "ann"}, {"x", "A"}}));
  EXPECT_EQ(*form.request.queryForm, (Values{{"q", "1"}}));
  EXPECT_FALSE(form.request.multipartForm);
}

// For a multipart body parseForm succeeds with an empty postForm and leaves the bytes unread,
// otherwise the second call would find nothing. The multipart fields then go to multipartForm
// alone.
TEST(FormParseForm, LeavesAMultipartBodyToTheMultipartParser) {
  FormRequest form(verb::post, "", multipart,
                   multipartField("email", "ann") + multipartField("message", "Hi") + "--b0--");
  EXPECT_FALSE(run(parseForm(form.request)));
  EXPECT_TRUE(form.request.postForm->empty());
  EXPECT_FALSE(run(parseMultipartForm(form.request)));
  EXPECT_EQ(*form.request.multipartForm, (Values{{"email", "ann"}, {"message", "Hi"}}));
  EXPECT_TRUE(form.request.postForm->empty());
}

TEST(FormParseForm, ParsesOncePerRequest) {
  auto reader = std::make_unique<PieceBodyReader>("body=b&x=%zz", 4);
  // Taken before the reader is moved into the request. The move hands over ownership but leaves
  // the object where it is, so the reference holds while form lives.
  PieceBodyReader& body = *reader;
  FormRequest form(verb::post, "", urlEncoded, std::move(reader));
  EXPECT_EQ(run(parseForm(form.request)).text(), "invalid URL escape \"%zz\"");
  // How many reads one parse takes depends on the parser's buffer, so the test only asks that the
  // number stops growing.
  int reads = body.reads();
  EXPECT_EQ(run(parseForm(form.request)).text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(run(parseMultipartForm(form.request)).text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(run(parseMultipartForm(form.request)).text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(body.reads(), reads);
  EXPECT_EQ(*form.request.postForm, (Values{{"body", "b"}}));
}

TEST(FormParseForm, LimitsTheUrlEncodedBody) {
  const std::size_t maxUrlEncodedBodyBytes = Limits{}.maxUrlEncodedBodyBytes;
  // "body=" takes 5 bytes, which makes the whole body exactly as long as the limit.
  const std::string atLimit = "body=" + std::string(maxUrlEncodedBodyBytes - 5, 'a');
  {
    FormRequest form(verb::post, "", urlEncoded, atLimit);
    Result<std::string> value = run(formValue(form.request, "body"));
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(value->size(), maxUrlEncodedBodyBytes - 5);
  }
  {
    // Far more is sent than the limit; no more than one byte past it is read.
    auto reader = std::make_unique<PieceBodyReader>(atLimit + std::string(100000, 'a'), 1 << 20);
    PieceBodyReader& body = *reader;
    FormRequest form(verb::post, "body=q", urlEncoded, std::move(reader));
    EXPECT_EQ(run(parseForm(form.request)).text(), "http: POST too large");
    // Without a Content-Length the extra byte is what tells a body that is too long from one that
    // just fits. The reader offers up to 1 MiB at a time, so a parser that did not cap its last
    // read would take more.
    EXPECT_EQ(body.served(), maxUrlEncodedBodyBytes + 1);
    EXPECT_TRUE(form.request.postForm->empty());
    // The query is still parsed after the body has been refused.
    EXPECT_EQ(*form.request.queryForm, (Values{{"body", "q"}}));
  }
  {
    // A Content-Length over the limit is refused before a byte is read.
    auto reader = std::make_unique<PieceBodyReader>(atLimit + "a", 1 << 20);
    PieceBodyReader& body = *reader;
    FormRequest form(verb::post, "", urlEncoded, std::move(reader));
    // The length must be set before the first parse, which reads it from this header.
    form.header.set(beast::http::field::content_length, std::to_string(maxUrlEncodedBodyBytes + 1));
    EXPECT_EQ(run(parseForm(form.request)).text(), "http: POST too large");
    EXPECT_EQ(body.served(), 0u);
  }
}

// Names without a value count as fields, so "a&b=1&c" has three. The limit is inclusive: three
// fields pass with 3 and are refused with 2. parseMultipartForm serves both cases because it
// parses a URL-encoded body too.
TEST(FormParseForm, RefusesMoreFieldsThanTheLimit) {
  const std::string fields = "a&b=1&c";
  const struct {
    const char* what;
    std::string contentType;
    std::string body;
  } cases[] = {
      {"URL-encoded", urlEncoded, fields},
      {"multipart", multipart,
       multipartField("a", "") + multipartField("b", "1") + multipartField("c", "") + "--b0--"},
  };
  for (const auto& c : cases) {
    for (std::size_t most : {3, 2}) {
      FormRequest form(verb::post, "", c.contentType, c.body);
      form.request.limits.maxFormFields = most;
      Error error = run(parseMultipartForm(form.request));
      if (most == 3) {
        EXPECT_FALSE(error) << c.what << ": " << error.text();
        EXPECT_FALSE(form.request.refusal) << c.what;
        continue;
      }
      EXPECT_TRUE(error) << c.what;
      // Checked with ASSERT because the next lines look inside the optional.
      ASSERT_TRUE(form.request.refusal) << c.what;
      EXPECT_EQ(form.request.refusal->status, 400) << c.what;
      EXPECT_EQ(form.request.refusal->text, "400 too many form fields") << c.what;
    }
  }
}

TEST(FormParseForm, RefusesABodyThatTheProcessHasNoRoomFor) {
  const std::string data = "body=" + std::string(100, 'a');
  for (const std::string& contentType : {std::string(urlEncoded), std::string(multipart)}) {
    const std::string body = contentType == urlEncoded ? data : multipartField("body", data);
    // In the URL-encoded case the closing delimiter is just six more bytes of the value.
    FormRequest form(verb::post, "", contentType, body + "--b0--");
    // The budget is shared by the whole process, so the limit is set relative to what is held now.
    // That leaves 50 bytes of room for a body of more than 100.
    form.request.limits.maxBodyBytesHeld = processBodyBudget().held() + 50;
    Error error = run(parseMultipartForm(form.request));
    EXPECT_TRUE(error) << contentType;
    ASSERT_TRUE(form.request.refusal) << contentType;
    EXPECT_EQ(form.request.refusal->status, 503) << contentType;
    EXPECT_EQ(form.request.refusal->retryAfter, Limits{}.retryBusyAfter) << contentType;
  }
  // What a request held is given back when it ends.
  EXPECT_EQ(processBodyBudget().held(), 0u);
}

TEST(FormParseForm, CountsTheDecodedFieldsAndTheValueHandedOutInTheBudget) {
  // 105 bytes sent, 104 decoded from them while the body is still held, then a copy of the
  // 100-byte value for the handler.
  const std::string body = "body=" + std::string(100, 'a');
  // The body and its fields need 105 + 104 = 209 bytes, too many for 150 but not for 250. The copy
  // brings that to 309, too many for 250 but not for 350.
  const struct {
    std::size_t room;  // what the process budget has left
    bool parsed;       // the body and its fields fit
    bool handedOut;    // and so does the value's copy
  } cases[] = {{150, false, false}, {250, true, false}, {350, true, true}};
  for (const auto& c : cases) {
    FormRequest form(verb::post, "", urlEncoded, body);
    form.request.limits.maxBodyBytesHeld = processBodyBudget().held() + c.room;
    // An Error tests true when something went wrong, so the negation means that parsing succeeded.
    EXPECT_EQ(!run(parseForm(form.request)), c.parsed) << c.room;
    EXPECT_EQ(run(formValue(form.request, "body")).has_value(), c.handedOut) << c.room;
    // With 150 bytes of room the refusal comes from parseForm; with 250 it appears only when
    // formValue copies the value.
    EXPECT_EQ(form.request.refusal.has_value(), !c.handedOut) << c.room;
    if (form.request.refusal) {
      EXPECT_EQ(form.request.refusal->status, 503) << c.room;
    }
  }
}

TEST(FormParseForm, ReportsABodyCutShort) {
  const Error reset("read tcp 127.0.0.1:8080: connection reset by peer");
  {
    // The body's text arrives whole before the reset, yet no field may be taken from it, as the
    // parser cannot know that nothing was to follow. The query is bad as well, but the body's
    // error comes first.
    FormRequest form(verb::post, "body=%zz", urlEncoded,
                     std::make_unique<PieceBodyReader>("body=abc", 3, reset));
    EXPECT_EQ(run(parseForm(form.request)).text(), reset.text());
    EXPECT_TRUE(form.request.postForm->empty());
  }
  {
    // This body also lacks its closing delimiter, but the reader's own error must win over the
    // complaint about a missing end.
    FormRequest form(verb::post, "", multipart,
                     std::make_unique<PieceBodyReader>(multipartField("body", "m"), 3, reset));
    Result<std::string> value = run(formValue(form.request, "body"));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().text(), reset.text());
  }
}

TEST(FormParseMultipartForm, ReadsTheBodyInAnyPieceSize) {
  // Only a and body are expected back. The preamble, the part with a file name and the epilogue
  // are passed over, and "--b0-not-yet" and "--b0x" begin like a delimiter without being one.
  const std::string body = "preamble\r\n" + multipartField("a", "1") +
                           "--b0\r\nContent-Disposition: form-data; name=f; filename=f.bin\r\n\r\n"
                           "--b0-not-yet\r\n" +
                           multipartField("body", "x\r\n--b0x") + "--b0--\r\nepilogue";
  // Small pieces cut the delimiters and part headers across reads, down to one byte at a time; the
  // last size delivers the body at once.
  for (std::size_t pieceSize = 1; pieceSize <= body.size(); ++pieceSize) {
    FormRequest form(verb::post, "", multipart, std::make_unique<PieceBodyReader>(body, pieceSize));
    Error error = run(parseMultipartForm(form.request));
    ASSERT_FALSE(error) << "pieces of " << pieceSize << ": " << error.text();
    ASSERT_EQ(*form.request.multipartForm, (Values{{"a", "1"}, {"body", "x\r\n--b0x"}}))
        << "pieces of " << pieceSize;
  }
}

TEST(FormParseMultipartForm, LimitsTheFieldsInMemory) {
  const std::string body = multipartField("body", "12345678") + "--b0--";
  {
    FormRequest form(verb::post, "", multipart, body);
    // The name counts as well as the value: 4 bytes of "body" and 8 of "12345678" make 12, which
    // just fits, while 11 is one too few.
    form.request.limits.maxMultipartFieldBytes = 12;
    EXPECT_FALSE(run(parseMultipartForm(form.request)));
    EXPECT_EQ(*form.request.multipartForm, (Values{{"body", "12345678"}}));
  }
  {
    FormRequest form(verb::post, "", multipart, body);
    form.request.limits.maxMultipartFieldBytes = 11;
    EXPECT_EQ(run(parseMultipartForm(form.request)).text(), "multipart: message too large");
    // The field is not looked up in what had been read so far; the failed parse is remembered and
    // its error returned again.
    Result<std::string> value = run(formValue(form.request, "body"));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().text(), "multipart: message too large");
  }
}

}  // namespace
}  // namespace platform::http
