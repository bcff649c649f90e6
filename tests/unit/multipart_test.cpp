/*
 * Checks that the form-data parser gives the same fields and errors however the body is cut. The
 * table tests go through parseInPieces, which calls feed() until the parser is done, then
 * finish(), and only then reads fields(). The later tests hold a parser themselves, to look at its
 * limits, at done() and at what it answers after an error. Two of them attach a RecordingSink with
 * sendFilesTo() before the first feed(), so that file content can be compared too. field() and
 * filePart() write the delimiter "--xyz", so bodies built with them must be parsed with the
 * boundary "xyz".
 */
#include "platform/http/multipart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::http {
namespace {

using namespace std::string_literals;

// Feeds body in pieces of pieceSize bytes, then ends it; returns the fields or the first error.
Result<Values> parseInPieces(std::string_view body, std::string_view boundary,
                             std::size_t pieceSize, std::size_t maxFieldBytes = 1 << 20) {
  MultipartFormParser parser(boundary, maxFieldBytes);
  // Stopping at done() means that with small pieces the text after the closing delimiter is never
  // fed, while with one large piece it arrives in the same call, so both ways are tried. substr
  // clips the last piece: 10 bytes in pieces of 4 go in as 4, 4 and 2. An empty body feeds nothing
  // and leaves the verdict to finish().
  for (std::size_t i = 0; i < body.size() && !parser.done(); i += pieceSize)
    if (Error error = parser.feed(body.substr(i, pieceSize))) return std::unexpected(error);
  // A body that stops too early may give no error while it is fed, since more could still come.
  // Only finish() can tell that it was cut short.
  if (Error error = parser.finish()) return std::unexpected(error);
  return parser.fields();
}

// Builds one part, from its delimiter to the line break after the value. That last CRLF belongs to
// the delimiter that must follow, not to the value, so callers append another part or "--xyz--".
// The name goes between quotes unescaped and must hold no quote or backslash of its own.
std::string field(std::string_view name, std::string_view value) {
  return "--xyz\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value) + "\r\n";
}

struct GoodCase {
  const char* what;
  // Kept per case because some matching faults show only with a particular boundary, such as one
  // whose start repeats.
  std::string boundary;
  std::string body;
  Values fields;
};

// "--xyz" counts as a delimiter only by what follows it. Before a letter, as in "--xyzq", or
// before a single dash and a letter, as in "--xyz-a", it stays content or preamble. Spaces and
// tabs may pad the line. The line break before a delimiter is not content, so a value ending in
// "\r" and followed by "\r\n--xyz" keeps its own CR.
TEST(MultipartParser, ReadsFieldsWhateverThePieceSize) {
  // In the last case the text to match is "\n--a\n--ab". After "y" comes "\n--a\n--a\n--ab": eight
  // characters match, then "\n" stands where "b" is due. The parser must fall back to the four
  // characters "\n--a" that are still a valid start, not to nothing. The match then completes from
  // the second "\n--a", which leaves "y\n--a" as the value.
  const GoodCase cases[] = {
      {"two fields",
       "xyz",
       field("a", "1") + field("b", "two") + "--xyz--\r\n",
       {{"a", "1"}, {"b", "two"}}},
      {"repeated names keep their order",
       "xyz",
       field("a", "1") + field("a", "2") + "--xyz--",
       {{"a", "1"}, {"a", "2"}}},
      {"empty field", "xyz", field("e", "") + "--xyz--", {{"e", ""}}},
      {"line breaks and boundary-like text stay in the value",
       "xyz",
       field("v", "one\r\n--x\r\n--xy\r\n\r\n--xyzq\n--xyz-a\r\n-- xyz\r") + "--xyz--",
       {{"v", "one\r\n--x\r\n--xy\r\n\r\n--xyzq\n--xyz-a\r\n-- xyz\r"}}},
      {"one-letter boundary",
       "x",
       "--x\r\nContent-Disposition: form-data; name=v\r\n\r\na\r\n--xa\r\n--\r\n--x--",
       {{"v", "a\r\n--xa\r\n--"}}},
      {"preamble, padding and epilogue",
       "xyz",
       "preamble\r\n--xyzw not yet\r\n--xyz \t\r\nContent-Disposition: form-data; name=a\r\n\r\n"
       "1\r\n--xyz\t\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n--xyz--  \r\n"
       "epilogue\r\n--xyz\r\nContent-Disposition: form-data; name=c\r\n\r\n3\r\n",
       {{"a", "1"}, {"b", "2"}}},
      {"bare line feeds",
       "xyz",
       "--xyz\nContent-Disposition: form-data; name=a\n\n1\n--xyz\n"
       "Content-Disposition: form-data; name=b\n\nline\nline\n--xyz--\n",
       {{"a", "1"}, {"b", "line\nline"}}},
      {"file parts are skipped, an empty filename is a field",
       "xyz",
       field("a", "1") +
           "--xyz\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\n"
           "Content-Type: text/plain\r\n\r\nfile text\r\n" +
           "--xyz\r\nContent-Disposition: form-data; name=up2; filename*=UTF-8''%e2.txt\r\n\r\n"
           "x\r\n" +
           "--xyz\r\nContent-Disposition: form-data; name=\"none\"; filename=\"\"\r\n\r\n\r\n" +
           field("b", "2") + "--xyz--",
       {{"a", "1"}, {"none", ""}, {"b", "2"}}},
      {"parts without a form-data name are skipped",
       "xyz",
       "--xyz\r\n\r\nno headers\r\n"
       "--xyz\r\nContent-Disposition: attachment; name=a\r\n\r\n1\r\n"
       "--xyz\r\nContent-Disposition: form-data\r\n\r\n2\r\n"
       "--xyz\r\nContent-Disposition: form-data; name=\"\"\r\n\r\n3\r\n"
       "--xyz\r\nContent-Disposition: form-data; name=\"unterminated\r\n\r\n4\r\n"
       "--xyz\r\nContent-Type: text/plain\r\n\r\n5\r\n" +
           field("b", "6") + "--xyz--",
       {{"b", "6"}}},
      {"header names in any case, folded and quoted values",
       "xyz",
       "--xyz\r\ncontent-type: text/plain\r\nCONTENT-DISPOSITION: Form-Data;\r\n"
       " name=\"say \\\"hi\\\" \\\\ C:\\dir\"\r\n\r\nhi\r\n--xyz--",
       {{"say \"hi\" \\ C:\\dir", "hi"}}},
      {"the delimiter may follow the headers at once",
       "xyz",
       "--xyz\r\nContent-Disposition: form-data; name=a\r\n\r\n--xyz\r\n"
       "Content-Disposition: form-data; name=b\r\n\r\n--xyzz\r\n--xyz--",
       {{"a", ""}, {"b", "--xyzz"}}},
      {"a CR not before the delimiter is content",
       "xyz",
       field("a", "\r\r") + field("b", "\n") + "--xyz--",
       {{"a", "\r\r"}, {"b", "\n"}}},
      {"bytes beyond ASCII",
       "xyz",
       field("caf\xc3\xa9", "\xff\x00\x80"s) + "--xyz--",
       {{"caf\xc3\xa9", "\xff\x00\x80"s}}},
      {"no parts at all", "xyz", "--xyz--", {}},
      {"boundary with a repeating start",
       "aab",
       "--aab\r\nContent-Disposition: form-data; name=v\r\n\r\n\r\n--aaab\r\n--aa\r\n--aab--",
       {{"v", "\r\n--aaab\r\n--aa"}}},
      {"boundary holding a line feed, so a partial match can restart inside itself",
       "a\n--ab",
       "--a\n--ab\r\nContent-Disposition: form-data; name=v\r\n\r\nx\n--a\n--a\n--ac"
       "\r\n--a\n--ab\r\nContent-Disposition: form-data; name=w\r\n\r\ny\n--a\n--a\n--ab--",
       {{"v", "x\n--a\n--a\n--ac"}, {"w", "y\n--a"}}},
  };
  for (const GoodCase& c : cases) {
    // Sizes run from single bytes to the whole body, so the first piece ends after each byte in
    // turn and a cut falls inside delimiters, header names and CRLF pairs. A parser that kept too
    // little state between calls would fail at some of these sizes.
    for (std::size_t pieceSize = 1; pieceSize <= c.body.size(); ++pieceSize) {
      Result<Values> fields = parseInPieces(c.body, c.boundary, pieceSize);
      // An assertion, because the next line dereferences the result. It also ends the test at the
      // first bad size instead of repeating the failure for hundreds of others.
      ASSERT_TRUE(fields) << c.what << ", pieces of " << pieceSize << ": " << fields.error().text();
      ASSERT_EQ(*fields, c.fields) << c.what << ", pieces of " << pieceSize;
    }
  }
}

// Has no boundary of its own: the loop below parses these bodies with "xyz". The error is compared
// as a whole text, not as a prefix.
struct BadCase {
  const char* what;
  std::string body;
  std::string error;
};

// A body that merely stops gives the EOF error, wherever it stops. Once a delimiter is followed by
// a space, a tab or a CR, though, the line must end properly: "--xyz \tjunk" is an error here,
// while "--xyzq" inside a value is plain content.
TEST(MultipartParser, RejectsMalformedBodies) {
  // Ends its own line but not the headers. A case adds one more "\r\n" to reach the value, and the
  // case that ends in the headers leaves it out.
  const std::string disposition = "Content-Disposition: form-data; name=a\r\n";
  const BadCase cases[] = {
      {"empty body", "", "multipart: NextPart: EOF"},
      {"only a preamble", "no delimiter here\r\n--xy\r\n", "multipart: NextPart: EOF"},
      {"ends in the headers", "--xyz\r\n" + disposition, "multipart: NextPart: EOF"},
      {"ends in a value", "--xyz\r\n" + disposition + "\r\nvalue", "multipart: NextPart: EOF"},
      {"ends after a delimiter", field("a", "1") + "--xyz", "multipart: NextPart: EOF"},
      {"ends after half a closing dash", field("a", "1") + "--xyz-", "multipart: NextPart: EOF"},
      {"text after the delimiter", "--xyz \tjunk\r\n" + disposition + "\r\n1\r\n--xyz--",
       "multipart: malformed delimiter line"},
      {"CR without LF after the delimiter", "--xyz\r" + disposition + "\r\n1\r\n--xyz--",
       "multipart: malformed delimiter line"},
      {"header line without a colon", "--xyz\r\nno colon\r\n\r\n1\r\n--xyz--",
       "multipart: malformed MIME header line"},
      {"header line without a name", "--xyz\r\n: value\r\n\r\n1\r\n--xyz--",
       "multipart: malformed MIME header line"},
      {"folded first header line", "--xyz\r\n " + disposition + "\r\n1\r\n--xyz--",
       "multipart: malformed MIME header line"},
  };
  for (const BadCase& c : cases) {
    // The lower bound of 1 makes the empty body run once. With its size of 0 the loop would not
    // run at all and the case would pass unchecked.
    for (std::size_t pieceSize = 1; pieceSize <= std::max<std::size_t>(c.body.size(), 1);
         ++pieceSize) {
      Result<Values> fields = parseInPieces(c.body, "xyz", pieceSize);
      ASSERT_FALSE(fields) << c.what << ", pieces of " << pieceSize;
      ASSERT_EQ(fields.error().text(), c.error) << c.what << ", pieces of " << pieceSize;
    }
  }
}

TEST(MultipartParser, LimitsTheBytesOfFields) {
  // Names and values count: "ab" + "1234" + "x" + "789" is 10 bytes.
  const std::string body = field("ab", "1234") + field("x", "789") + "--xyz--";
  // The limit is inclusive: exactly 10 bytes pass, and a limit of 9 fails below. Delimiters and
  // header text are far longer than that, so they can't be part of the count.
  EXPECT_TRUE(parseInPieces(body, "xyz", body.size(), 10));
  for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, body.size()}) {
    Result<Values> fields = parseInPieces(body, "xyz", pieceSize, 9);
    ASSERT_FALSE(fields) << "pieces of " << pieceSize;
    EXPECT_EQ(fields.error().text(), "multipart: message too large");
  }
  // The name alone has 11 bytes and the value none, so a name must count even when no content
  // follows it.
  Result<Values> longName = parseInPieces(field("abcdefghijk", "") + "--xyz--", "xyz", 5, 10);
  ASSERT_FALSE(longName);
  EXPECT_EQ(longName.error().text(), "multipart: message too large");
}

// No sink is attached, so the file's content is dropped. The limit of 16 bytes holds for the
// fields alone, "a", "1", "b" and "2", or 4 bytes, and 20 MiB of file must not count towards it.
TEST(MultipartParser, PassesLargeFilesWithoutKeepingThem) {
  MultipartFormParser parser("xyz", 16);
  ASSERT_FALSE(parser.feed(field("a", "1") + "--xyz\r\n" +
                           "Content-Disposition: form-data; name=f; filename=big\r\n\r\n"));
  const std::string piece(1 << 16, 'a');
  for (int i = 0; i < 320; ++i) ASSERT_FALSE(parser.feed(piece));  // 20 MiB
  // The leading CRLF ends the file's content. Without it "--xyz" would follow the last "a" on the
  // same line and be taken as more of the file.
  ASSERT_FALSE(parser.feed("\r\n" + field("b", "2") + "--xyz--"));
  ASSERT_FALSE(parser.finish());
  EXPECT_EQ(parser.fields(), (Values{{"a", "1"}, {"b", "2"}}));
}

// Each part brings about 2 MiB of header lines and no field name, so the field limit has nothing
// to count and the headers need a bound of their own. The loop stops at the first error. If twenty
// parts pass without one, the text stays empty and the check fails.
TEST(MultipartParser, LimitsTheBytesOfHeaders) {
  const std::string filler = "X-Filler: " + std::string(1 << 20, 'h') + "\r\n";
  MultipartFormParser parser("xyz", 1 << 20);
  Error error;
  for (int part = 0; part < 20 && !error; ++part) {
    error = parser.feed("--xyz\r\n" + filler + filler + "\r\n\r\n");
  }
  EXPECT_EQ(error.text(), "multipart: message too large");
}

TEST(MultipartParser, StopsAtTheClosingDelimiter) {
  MultipartFormParser parser("xyz", 100);
  ASSERT_FALSE(parser.feed(field("a", "1") + "--xyz"));
  // "--xyz" alone is undecided: a line break would open another part and "--" closes the body, so
  // the parser must wait for the next bytes.
  EXPECT_FALSE(parser.done());
  ASSERT_FALSE(parser.feed("--"));
  EXPECT_TRUE(parser.done());
  // Once done, the parser ignores what it is fed. Parsed as a part, this text would give the
  // malformed header error.
  EXPECT_FALSE(parser.feed("\r\n--xyz\r\nno colon\r\n\r\n"));
  EXPECT_FALSE(parser.finish());
  EXPECT_EQ(parser.fields(), (Values{{"a", "1"}}));
}

TEST(MultipartParser, KeepsItsFirstError) {
  MultipartFormParser parser("xyz", 100);
  Error first = parser.feed("--xyz junk\r\n");
  ASSERT_EQ(first.text(), "multipart: malformed delimiter line");
  // This body is well formed on its own, so the text returned can only be the error kept from the
  // first call.
  EXPECT_EQ(parser.feed(field("a", "1") + "--xyz--").text(), first.text());
  EXPECT_EQ(parser.finish().text(), first.text());
  EXPECT_TRUE(parser.fields().empty());
}

// Records what a parser hands it: each file's field, filename and content.
struct RecordingSink : FilePartSink {
  struct File {
    std::string field, filename, content;
    bool ended = false;
  };
  std::vector<File> files;
  // Compared after the bytes are added, so the content that goes over it is recorded too. The
  // default can't be exceeded, which means no failure.
  std::size_t failAfter = SIZE_MAX;  // bytes taken before fileBytes fails

  Error beginFile(std::string_view f, std::string_view name) override {
    files.push_back({std::string(f), std::string(name), "", false});
    return Error();
  }
  Error fileBytes(std::string_view bytes) override {
    // Content may come in many calls, so it is appended. back() needs a file opened by beginFile;
    // on an empty list it would be undefined.
    files.back().content += bytes;
    if (files.back().content.size() > failAfter) return Error("write tmp: no space left");
    return Error();
  }
  Error endFile() override {
    files.back().ended = true;
    return Error();
  }
};

std::string filePart(std::string_view name, std::string_view filename, std::string_view content) {
  return "--xyz\r\nContent-Disposition: form-data; name=\"" + std::string(name) +
         "\"; filename=\"" + std::string(filename) +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(content) + "\r\n";
}

TEST(MultipartParser, HandsFileContentToItsSinkWhateverThePieceSize) {
  // Content that looks like delimiters, line ends next to them and a trailing CR all stay bytes.
  const std::string tricky = "\r\n--xy\r\n--xyzq\n\r\r\n\x00\xff--xyz-\r";
  const std::string body = field("name", "n.txt") + filePart("file", "a b.jpg", tricky) +
                           filePart("other", "", "2") + "--xyz--\r\n";
  for (std::size_t pieceSize : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(pieceSize);
    RecordingSink sink;
    MultipartFormParser parser("xyz", 1 << 10);
    parser.sendFilesTo(&sink);
    // Unlike parseInPieces this loop doesn't look at done(), so the line break after the closing
    // delimiter is fed as well and must be accepted.
    for (std::size_t i = 0; i < body.size(); i += pieceSize)
      ASSERT_FALSE(parser.feed(std::string_view(body).substr(i, pieceSize)));
    ASSERT_FALSE(parser.finish());
    EXPECT_EQ(parser.fields(), (Values{{"name", "n.txt"}, {"other", "2"}}));
    ASSERT_EQ(sink.files.size(), 1u);  // a part with an empty filename is a field here
    EXPECT_EQ(sink.files[0].field, "file");
    EXPECT_EQ(sink.files[0].filename, "a b.jpg");
    EXPECT_EQ(sink.files[0].content, tricky);
    EXPECT_TRUE(sink.files[0].ended);
  }
}

TEST(MultipartParser, FailsTheBodyWithItsSink) {
  RecordingSink sink;
  sink.failAfter = 3;
  MultipartFormParser parser("xyz", 1 << 10);
  parser.sendFilesTo(&sink);
  // The content has 8 bytes against a limit of 3. The sink's error must come out of feed() with
  // its text unchanged, and endFile must not be called, so a sink can tell a broken file from a
  // complete one.
  Error error = parser.feed(filePart("file", "x.txt", "abcdefgh") + "--xyz--");
  EXPECT_EQ(error.text(), "write tmp: no space left");
  EXPECT_EQ(parser.finish().text(), error.text());
  ASSERT_EQ(sink.files.size(), 1u);
  EXPECT_FALSE(sink.files[0].ended);
}

}  // namespace
}  // namespace platform::http
