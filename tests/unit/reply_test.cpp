/*
 * Checks the ready-made replies: plain-text errors, the 404 page and redirects. Each test builds a
 * response from preset fields, and for redirects from a request too, then compares status, headers
 * and body exactly. Two helpers read the headers back, one for a single value and one for the
 * order of names. The redirect cases form a table run through one parameterized test, so a new
 * rule needs a new row and no new code.
 */
#include "platform/http/reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::http {
namespace {

using beast::http::field;
using beast::http::verb;

// An absent field gives nullopt, so it can be told from one that was sent with an empty value.
std::optional<std::string> sent(const Response& res, field name) {
  auto it = res.header.find(name);
  if (it == res.header.end()) return std::nullopt;
  return std::string(it->value());
}

// The header's field names in the order they go on the wire.
std::vector<std::string> names(const Response& res) {
  std::vector<std::string> out;
  for (const auto& f : res.header) out.emplace_back(f.name_string());
  return out;
}

TEST(ReplyError, SetsPlainTextHeadersStatusAndBody) {
  // The three presets meet three fates: Content-Length is dropped because it described another
  // body, Content-Type is replaced, and Cache-Control is kept.
  Fields preset;
  preset.set(field::content_length, "99");
  preset.set(field::content_type, "text/html");
  preset.set(field::cache_control, "no-store");
  Response res = error("open templates/x.html: no such file or directory", 500, preset);

  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(sent(res, field::content_type), "text/plain; charset=utf-8");
  EXPECT_EQ(res.header["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(sent(res, field::content_length), std::nullopt);
  EXPECT_EQ(sent(res, field::cache_control), "no-store");
  // Fields the caller set come first, as they did on the wire before.
  EXPECT_EQ(names(res),
            (std::vector<std::string>{"Cache-Control", "Content-Type", "X-Content-Type-Options"}));
  // The reply adds the final line break to the message.
  EXPECT_EQ(res.body, "open templates/x.html: no such file or directory\n");
}

TEST(ReplyError, NotFoundIsThePlainTextReply) {
  Response res = notFound();
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(names(res), (std::vector<std::string>{"Content-Type", "X-Content-Type-Options"}));
  EXPECT_EQ(sent(res, field::content_type), "text/plain; charset=utf-8");
  EXPECT_EQ(res.body, "404 page not found\n");
}

// One row of the redirect table: the first fields describe the request and the call, the last
// three the reply expected.
struct RedirectCase {
  const char* name;
  verb method;
  std::string requestPath;
  // May be a path, a path relative to requestPath, or a full URL. "Pond" asked from /view/Garden
  // becomes /view/Pond, and an empty target becomes the folder of the request, so /a/b gives /a/.
  std::string target;
  int status;
  // A Content-Type set by the caller before the redirect. It is kept, and the reply then has no
  // link page, even for GET.
  std::optional<std::string> presetType;
  // Paths are cleaned and the query is left alone: /a//b/../c/./d?x=/../y//z gives
  // /a/c/d?x=/../y//z. URLs with a scheme or a host after two slashes aren't cleaned, but
  // non-ASCII bytes are escaped in them as in paths.
  std::string location;
  // With nullopt the reply must have no such field, as for POST and PUT without a preset.
  std::optional<std::string> contentType;
  // A GET without a preset type gets a short link page, in which the target is HTML-escaped but
  // its non-ASCII bytes stay raw, unlike in Location. The other cases expect an empty body.
  std::string body;
};

// Names the case in test listings (the default prints its bytes).
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class ReplyRedirect : public testing::TestWithParam<RedirectCase> {};

TEST_P(ReplyRedirect, AnswersAsExpected) {
  const RedirectCase& c = GetParam();
  // The method decides whether a link page is sent, and the path is what relative targets start
  // from.
  RequestHeader header;
  header.method(c.method);
  StringBodyReader body;
  Request r{.header = header, .path = c.requestPath, .body = body};
  Fields preset;
  // Set only when the row asks for it, since the mere presence of the field changes the reply.
  if (c.presetType) preset.set(field::content_type, *c.presetType);

  Response res = redirect(r, c.target, c.status, preset);

  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(sent(res, field::location), c.location);
  EXPECT_EQ(sent(res, field::content_type), c.contentType);
  EXPECT_EQ(res.body, c.body);
}

// The type of the link page; HEAD without a preset announces it as well, though its body is empty.
const std::string html = "text/html; charset=utf-8";

// One case a line reads as a table.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyRedirect,
    testing::Values(
        RedirectCase{"Get302", verb::get, "/save/Garden", "/view/Garden", 302, {}, "/view/Garden", html,
                     "<a href=\"/view/Garden\">Found</a>.\n\n"},
        RedirectCase{"Get301", verb::get, "/view", "/view/", 301, {}, "/view/", html,
                     "<a href=\"/view/\">Moved Permanently</a>.\n\n"},
        RedirectCase{"Get303", verb::get, "/", "/done", 303, {}, "/done", html,
                     "<a href=\"/done\">See Other</a>.\n\n"},
        RedirectCase{"Get307", verb::get, "/", "/done", 307, {}, "/done", html,
                     "<a href=\"/done\">Temporary Redirect</a>.\n\n"},
        RedirectCase{"Head", verb::head, "/view/Garden", "/edit/Garden", 302, {}, "/edit/Garden", html, ""},
        RedirectCase{"Post", verb::post, "/save/Garden", "/view/Garden", 302, {}, "/view/Garden", {}, ""},
        RedirectCase{"Put", verb::put, "/save/Garden", "/view/Garden", 302, {}, "/view/Garden", {}, ""},
        RedirectCase{"GetWithPresetType", verb::get, "/", "/view/Garden", 302, "text/plain", "/view/Garden",
                     "text/plain", ""},
        RedirectCase{"HeadWithPresetType", verb::head, "/", "/x", 302, "image/png", "/x", "image/png", ""},
        RedirectCase{"NonAsciiTarget", verb::get, "/", "/view/caf\xC3\xA9", 302, {}, "/view/caf%c3%a9", html,
                     "<a href=\"/view/caf\xC3\xA9\">Found</a>.\n\n"},
        RedirectCase{"HtmlSpecialCharacters", verb::get, "/", "/q?a=<b>&c=\"d\"&e='f'", 302, {},
                     "/q?a=<b>&c=\"d\"&e='f'", html,
                     "<a href=\"/q?a=&lt;b&gt;&amp;c=&#34;d&#34;&amp;e=&#39;f&#39;\">Found</a>.\n\n"},
        RedirectCase{"PathCleanedQueryUnchanged", verb::get, "/", "/a//b/../c/./d?x=/../y//z", 302, {},
                     "/a/c/d?x=/../y//z", html, "<a href=\"/a/c/d?x=/../y//z\">Found</a>.\n\n"},
        RedirectCase{"FinalSlashKept", verb::get, "/", "/a/b/../", 302, {}, "/a/", html,
                     "<a href=\"/a/\">Found</a>.\n\n"},
        RedirectCase{"RelativeToRequestDirectory", verb::post, "/view/Garden", "Pond", 302, {}, "/view/Pond", {},
                     ""},
        RedirectCase{"RelativeWithDotDot", verb::post, "/view/Garden", "../edit/Garden?x=1", 302, {},
                     "/edit/Garden?x=1", {}, ""},
        RedirectCase{"RelativeFromDirectory", verb::post, "/contact/", "post", 302, {}, "/contact/post", {}, ""},
        RedirectCase{"RelativeKeepsFinalSlash", verb::post, "/a/b", "c/", 302, {}, "/a/c/", {}, ""},
        RedirectCase{"EmptyTargetIsTheDirectory", verb::post, "/a/b", "", 302, {}, "/a/", {}, ""},
        RedirectCase{"AbsoluteUrlUntouched", verb::post, "/a/b", "http://example.com/x/../y", 302, {},
                     "http://example.com/x/../y", {}, ""},
        RedirectCase{"SchemeRelativeUrlUntouched", verb::post, "/a/b", "//example.com/x/../y", 302, {},
                     "//example.com/x/../y", {}, ""},
        RedirectCase{"TripleSlashIsAPath", verb::post, "/a/b", "///x/../y", 302, {}, "/y", {}, ""},
        RedirectCase{"ColonAfterSlashIsAPath", verb::post, "/a/b", "c/d:e", 302, {}, "/a/c/d:e", {}, ""},
        RedirectCase{"AbsoluteUrlNonAsciiEscaped", verb::post, "/", "http://example.com/\xE2\x82\xAC", 302, {},
                     "http://example.com/%e2%82%ac", {}, ""}),
    [](const testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace platform::http
