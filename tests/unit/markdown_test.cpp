// The Markdown renderer: raw HTML and every URL trick rendered inert, GitHub's extensions, page
// links, heading ids and their table of contents, plain text, and the bounds on length, time
// and memory.
#include "platform/markdown/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/markdown/input_limits.h"
#include "support/markdown_html.h"

namespace {

using platform::markdown::Heading;
using platform::markdown::kMaxRenderBytes;
using platform::markdown::kMaxTextBytes;
using platform::markdown::lastRenderPeakBytes;
using platform::markdown::Options;
using platform::markdown::plainText;
using platform::markdown::render;
using platform::markdown::Rendered;
using testing::HasSubstr;
using testing::Not;

// Pages that exist for these tests: Garden, Home.
Options garden() {
  // Titles compare exactly, case included. Other titles count as missing, so [[Pond]] renders with
  // class "missing" while [[Garden]] gets a plain link.
  return {.exists = [](const std::string& title) { return title == "Garden" || title == "Home"; }};
}

// At most the first 300 bytes of text, for messages.
std::string head(std::string_view text) { return std::string(text.substr(0, 300)); }

// Renders text with the garden() pages and runs the HTML checker over the result, so a test that
// calls this also checks that the tags, attributes and URLs are allowed. The checks are EXPECTs: a
// failure is reported with the head of the text, and the HTML is still returned for the caller's
// own comparison. Texts meant to be refused must go to render directly, as tooLong fails here.
std::string html(std::string_view text) {
  Rendered rendered = render(text, garden());
  EXPECT_FALSE(rendered.tooLong) << head(text);
  EXPECT_EQ(test_support::markdownHtmlProblem(rendered.html), "") << head(text) << "\n"
                                                                  << head(rendered.html);
  return rendered.html;
}

// Joins whole copies of piece and stops before going past bytes, so the result may fall short but
// is never longer: repeat("[a", 5) is "[a[a", and a piece longer than bytes gives "". The piece
// must not be empty, or the loop would not end.
std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  return text;
}

TEST(Markdown, EveryXssVectorIsRenderedInert) {
  // Each text renders to HTML the checker accepts (only the renderer's own tags and attributes,
  // no handler, every URL allowed) and contains what shows it was made inert.
  struct Case {
    std::string text;
    // A part that the output must contain, not the whole of it: html() judges the rest through the
    // checker.
    std::string shows;
  } cases[] = {
      // Raw HTML, as blocks and inline: shown as text.
      {"<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
      {"<div onclick=\"alert(1)\">\nhi\n</div>", "&lt;div onclick=&quot;alert(1)&quot;&gt;"},
      {"a <img src=x onerror=alert(1)> b", "a &lt;img src=x onerror=alert(1)&gt; b"},
      {"<iframe src=\"javascript:alert(1)\"></iframe>", "&lt;iframe src="},
      {"<!-- <script>x</script> -->", "&lt;!-- &lt;script&gt;"},
      {"x <svg><script>alert(1)</script></svg>", "&lt;svg&gt;&lt;script&gt;"},
      {"<style>*{}</style>", "&lt;style&gt;"},
      {"<?php echo 1; ?>", "&lt;?php"},
      {"<![CDATA[x]]>", "&lt;![CDATA[x]]&gt;"},
      {"- <b onmouseover=alert(1)>x</b>", "&lt;b onmouseover=alert(1)&gt;"},
      // Link URLs: any case, entities, whitespace and control characters, other schemes.
      {"[a](javascript:alert(1))", "<p>a</p>"},
      {"[a](JaVaScRiPt:alert(1))", "<p>a</p>"},
      {"[a](&#106;avascript:alert(1))", "<p>a</p>"},
      {"[a](&#x6A;avascript:alert(1))", "<p>a</p>"},
      {"[a](java&#115;cript:alert(1))", "<p>a</p>"},
      {"[a](javascript&colon;alert(1))", "<p>a</p>"},
      {"[a](java&#9;script:alert(1))", "<p>a</p>"},
      {"[a](java&#10;script:alert(1))", "<p>a</p>"},
      {"[a](&#0;javascript:alert(1))", "<p>a</p>"},
      {"[a](<java script:alert(1)>)", "<p>a</p>"},
      {"[a](<  javascript:alert(1)>)", "<p>a</p>"},
      {"[a](%6Aavascript:alert(1))", "<p>a</p>"},
      {"[a](vbscript:msgbox(1))", "<p>a</p>"},
      {"[a](data:text/html;base64,PHNjcmlwdD4=)", "<p>a</p>"},
      {"[a](file:///etc/passwd)", "<p>a</p>"},
      {"[a][r]\n\n[r]: javascript:alert(1)", "<p>a</p>"},
      {"[a](\\javascript:alert(1))", "<p>a</p>"},
      {"[*a*](javascript:x)", "<p><em>a</em></p>"},
      // Attributes through titles and URLs: escaped inside their quotes.
      {"[a](/x \"t\\\" onmouseover=\\\"alert(1)\")",
       "<a href=\"/x\" title=\"t&quot; onmouseover=&quot;alert(1)\">a</a>"},
      {"[a](/x 't\" onclick=x')", "title=\"t&quot; onclick=x\""},
      {"[a](</x\" onclick=\"alert(1)>)", "<a href=\"/x%22%20onclick=%22alert(1)\">a</a>"},
      {"[a](/x'onclick='alert(1))", "<a href=\"/x%27onclick=%27alert(1)\">a</a>"},
      {"[a](/?q=<script>)", "<a href=\"/?q=%3Cscript%3E\">a</a>"},
      // Autolinks: other schemes become text, web ones get rel.
      {"<javascript:alert(1)>", "<p>javascript:alert(1)</p>"},
      {"<vbscript:x>", "<p>vbscript:x</p>"},
      {"ftp://example.com/x", "<p>ftp://example.com/x</p>"},
      {"<https://example.com/a?b=1&c=2>",
       "<a href=\"https://example.com/a?b=1&amp;c=2\" rel=\"nofollow ugc noopener\">"},
      {"www.example.com/<script>", "&lt;script&gt;"},
      // Images: only from this site, always with alt; others become links or text.
      {"![x](javascript:alert(1))", "<p>x</p>"},
      {"![x](data:image/png;base64,iVBORw0KGgo=)", "<p>x</p>"},
      {"![x\" onerror=\"alert(1)](/a.png)", "alt=\"x&quot; onerror=&quot;alert(1)\""},
      {"![x](/a.png \"t\\\" onload=\\\"alert(1)\")", "title=\"t&quot; onload=&quot;alert(1)\""},
      {"![x](https://tracker.example/p.png)",
       "<a href=\"https://tracker.example/p.png\" rel=\"nofollow ugc noopener\">x</a>"},
      {"![x](//tracker.example/p.png)",
       "<a href=\"//tracker.example/p.png\" rel=\"nofollow ugc noopener\">x</a>"},
      // Browsers read "\\" as "/": written percent-encoded, it names no host.
      {"![x](\\\\\\\\tracker.example/p.png)", "<img src=\"%5C%5Ctracker.example/p.png\""},
      {"![x](/\\\\tracker.example/p.png)", "<img src=\"/%5Ctracker.example/p.png\""},
      {"![x](\\\\a.png)", "<img src=\"%5Ca.png\" alt=\"x\" />"},
      {"![](https://tracker.example/p.png)", ">https://tracker.example/p.png</a>"},
      {"[![x](https://tracker.example/p.png)](/view/Garden)", "<a href=\"/view/Garden\">x</a>"},
      {"![<script>](/a.png)", "alt=\"&lt;script&gt;\""},
      // Headings and their table of contents.
      {"# <script>alert(1)</script>",
       "<h1 id=\"scriptalert1script\">&lt;script&gt;alert(1)&lt;/script&gt;</h1>"},
      {"# a\" onclick=\"alert(1)", "<h1 id=\"a-onclickalert1\">"},
      {"## [x](javascript:alert(1))", "<h2 id=\"x\">x</h2>"},
      // Page links: not in code, nor inside a link's text, and only titles link.
      {"`[[Garden]]`", "<code>[[Garden]]</code>"},
      {"```\n[[Garden]]\n```", "<pre><code>[[Garden]]\n</code></pre>"},
      {"    [[Garden]]", "<pre><code>[[Garden]]\n</code></pre>"},
      {"[see [[Garden]]](/x)", "<a href=\"/x\">see [[Garden]]</a>"},
      {"[[<script>]]", "[[&lt;script&gt;]]"},
      {"[[Garden\" onclick=\"x]]", "[[Garden&quot; onclick=&quot;x]]"},
      {"![[[Garden]]](/a.png)", "alt=\"[[Garden]]\""},
  };
  for (const Case& c : cases) {
    // html() has already run the checker by the time the substrings are looked for, so a vector
    // that slips through in another part of the output still fails.
    std::string out = html(c.text);
    EXPECT_THAT(out, HasSubstr(c.shows)) << c.text;
    EXPECT_THAT(out, Not(HasSubstr("<script"))) << c.text;
    // Raw HTML has to appear as escaped text. A placeholder in its place would pass the "<script"
    // check above but lose what the writer typed.
    EXPECT_THAT(out, Not(HasSubstr("raw HTML omitted"))) << c.text;
  }
}

// Compares the whole output, so the order of attributes counts too: title comes before rel. Paths,
// fragments and queries without a scheme get no rel, while http, https and mailto links do. The
// scheme keeps the case it was typed in, and spaces and non-ASCII bytes in a URL are
// percent-encoded one by one, as C3 A9 becoming %C3%A9.
TEST(Markdown, LinksAndImagesWithinTheSiteAndToOthers) {
  struct Case {
    std::string text;
    std::string html;
  } cases[] = {
      {"[a](/view/Garden)", "<p><a href=\"/view/Garden\">a</a></p>\n"},
      {"[a](#intro)", "<p><a href=\"#intro\">a</a></p>\n"},
      {"[a](page?x=1&y=2)", "<p><a href=\"page?x=1&amp;y=2\">a</a></p>\n"},
      {"[a](https://example.com/ \"Ex\")",
       "<p><a href=\"https://example.com/\" title=\"Ex\" rel=\"nofollow ugc "
       "noopener\">a</a></p>\n"},
      {"[a](HTTP://example.com)",
       "<p><a href=\"HTTP://example.com\" rel=\"nofollow ugc noopener\">a</a></p>\n"},
      {"<me@example.com>",
       "<p><a href=\"mailto:me@example.com\" rel=\"nofollow ugc "
       "noopener\">me@example.com</a></p>\n"},
      {"[a](</my page.html>)", "<p><a href=\"/my%20page.html\">a</a></p>\n"},
      {"[a](/caf\xC3\xA9)", "<p><a href=\"/caf%C3%A9\">a</a></p>\n"},
      {"![A rose](/static/rose.png)", "<p><img src=\"/static/rose.png\" alt=\"A rose\" /></p>\n"},
      {"![](rose.png)", "<p><img src=\"rose.png\" alt=\"\" /></p>\n"},
      {"![A *red* rose](rose.png \"Rose\")",
       "<p><img src=\"rose.png\" alt=\"A red rose\" title=\"Rose\" /></p>\n"},
  };
  // The images here all lie within the site and so stay img elements; an empty description still
  // writes alt="".
  for (const Case& c : cases) EXPECT_EQ(html(c.text), c.html) << c.text;
}

TEST(Markdown, PageLinksMarkMissingPages) {
  EXPECT_EQ(html("See [[Garden]] and [[Pond]]."),
            "<p>See <a href=\"/view/Garden\">Garden</a> and "
            "<a class=\"missing\" href=\"/view/Pond\">Pond</a>.</p>\n");
  // In "[[[Home]]]" the inner pairs make the link and the outer brackets stay text. "[[a b]]" is
  // no title, "[[]]" is empty and "[[Garden]" is not closed, so these three come out as typed.
  EXPECT_EQ(html("*[[Garden]]*, [[[Home]]], [[a b]], [[]], [[Garden]"),
            "<p><em><a href=\"/view/Garden\">Garden</a></em>, [<a href=\"/view/Home\">Home</a>], "
            "[[a b]], [[]], [[Garden]</p>\n");
  // Page links work in header and body cells alike, with the missing mark kept in both.
  EXPECT_EQ(html("| [[Garden]] |\n|---|\n| [[Pond]] |"),
            "<table>\n<thead>\n<tr>\n<th><a href=\"/view/Garden\">Garden</a></th>\n</tr>\n"
            "</thead>\n<tbody>\n<tr>\n<td><a class=\"missing\" href=\"/view/Pond\">Pond</a></td>\n"
            "</tr>\n</tbody>\n</table>\n");
  // A page link inside raw HTML shown as text links all the same: it is text now.
  EXPECT_THAT(html("<b>[[Garden]]</b>"), HasSubstr("&lt;b&gt;<a href=\"/view/Garden\">"));

  // Records each title the renderer asks about. A callback may be costly, so it must be asked only
  // for brackets that can become links.
  std::vector<std::string> asked;
  Rendered rendered =
      render("[[A]] [[B]] `[[C]]` [x [[D]]](/y)", {.exists = [&](const std::string& t) {
               asked.push_back(t);
               return true;
             }});
  // The titles come in the order of the text. C stands in code and D inside another link's text,
  // where no page link is made, so neither is asked about.
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "B"}));
  // Without a callback every page exists.
  EXPECT_EQ(render("[[Pond]]").html, "<p><a href=\"/view/Pond\">Pond</a></p>\n");
}

// Each feature goes through html(), so the tags and attributes that the extensions add, such as
// align, del and the disabled checkbox, must be among those the checker accepts.
TEST(Markdown, GitHubExtensions) {
  EXPECT_EQ(html("| a | b |\n|:--|--:|\n| 1 | 2 |"),
            "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n"
            "</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
            "<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n");
  // One tilde on each side strikes text out just as two do.
  EXPECT_EQ(html("~~gone~~ ~one~"), "<p><del>gone</del> <del>one</del></p>\n");
  EXPECT_EQ(html("- [x] done\n- [ ] to do"),
            "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
            "<li><input type=\"checkbox\" disabled=\"\" /> to do</li>\n</ul>\n");
  EXPECT_EQ(
      html("www.example.com and https://example.org/a. and me@example.net"),
      "<p><a href=\"http://www.example.com\" rel=\"nofollow ugc noopener\">www.example.com</a>"
      " and <a href=\"https://example.org/a\" rel=\"nofollow ugc noopener\">"
      "https://example.org/a</a>. and <a href=\"mailto:me@example.net\" "
      "rel=\"nofollow ugc noopener\">me@example.net</a></p>\n");
  // The word after the opening fence becomes the class "language-sh"; the fences in the other
  // tests have no such word and give a bare code element.
  EXPECT_EQ(html("1. *a* **b** `c`\n\n> q\n\n---\n\n```sh\nls\n```"),
            "<ol>\n<li><em>a</em> <strong>b</strong> <code>c</code></li>\n</ol>\n"
            "<blockquote>\n<p>q</p>\n</blockquote>\n<hr />\n"
            "<pre><code class=\"language-sh\">ls\n</code></pre>\n");
}

TEST(Markdown, HeadingsGetUniqueIdsAndMakeTheTableOfContents) {
  // "Intro-1" over a row of dashes is a level 2 heading, just like "##". Its text is chosen to
  // collide with the id that the second "Intro" is given.
  Rendered rendered = render(
      "# Intro\n\n## Intro\n\nIntro-1\n-------\n\n### Intro\n\n# Über *Straße* `x` [[Garden]]"
      "\n\n## !!!\n\n## \xE6\x97\xA5\xE6\x9C\xAC\n\n#### a_b--c  d");
  ASSERT_FALSE(rendered.tooLong);
  EXPECT_EQ(test_support::markdownHtmlProblem(rendered.html), "");
  auto heading = [](int level, std::string text, std::string anchor) {
    return Heading{level, std::move(text), std::move(anchor)};
  };
  // The headings stand in the order of the text. An id that is taken gets the first free number:
  // the second "Intro" becomes intro-1, so the heading "Intro-1" has to become intro-1-1, and the
  // third "Intro" goes on to intro-2. Letters lose case and accents, ß becomes ss, and runs of
  // other characters become one hyphen, as in a-b-c-d. Where nothing is left, as for "!!!", the id
  // is "section", numbered in the same way.
  std::vector<Heading> expected = {
      heading(1, "Intro", "intro"),
      heading(2, "Intro", "intro-1"),
      heading(2, "Intro-1", "intro-1-1"),
      heading(3, "Intro", "intro-2"),
      heading(1, "Über Straße x Garden", "uber-strasse-x-garden"),
      heading(2, "!!!", "section"),
      heading(2, "\xE6\x97\xA5\xE6\x9C\xAC", "section-1"),
      heading(4, "a_b--c  d", "a-b-c-d"),
  };
  // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
  ASSERT_EQ(rendered.toc.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rendered.toc[i].level, expected[i].level) << i;
    EXPECT_EQ(rendered.toc[i].text, expected[i].text) << i;
    EXPECT_EQ(rendered.toc[i].anchor, expected[i].anchor) << i;
    // The table of contents links to these ids, so each anchor must appear in the HTML on a
    // heading of the same level.
    EXPECT_THAT(rendered.html, HasSubstr("<h" + std::to_string(expected[i].level) + " id=\"" +
                                         expected[i].anchor + "\">"));
  }
  // The table of contents holds only the heading's text, while the heading itself keeps its
  // emphasis, code and page link.
  EXPECT_THAT(rendered.html,
              HasSubstr("<h1 id=\"uber-strasse-x-garden\">Über <em>Straße</em> "
                        "<code>x</code> <a href=\"/view/Garden\">Garden</a></h1>\n"));
  // Long headings give ids of at most 64 bytes.
  Rendered longHeading = render("# " + std::string(300, 'a'));
  ASSERT_EQ(longHeading.toc.size(), 1u);
  EXPECT_EQ(longHeading.toc[0].anchor, std::string(64, 'a'));
}

// Paragraphs as people write them, up to the length limit. (A text of many more, smaller blocks
// or marks needs more memory than the bound allows, and is not rendered.)
std::string prose() {
  std::string text = repeat(
      "## A heading\n\nA paragraph of some length with *emphasis*, a [link](/view/Garden) and a "
      "[[Garden]], going on for a line or two as paragraphs do, and then it ends.\n"
      "Another sentence follows on the next line, and one more after it, which is how\n"
      "paragraphs are written in a text editor that wraps its lines at eighty or so.\n\n"
      "- an item\n- another item with `code`\n\nAnd a last paragraph closes the section, "
      "saying what the next one will be about before it starts.\n\n",
      kMaxTextBytes);
  // repeat() stops at the last whole copy, so the rest is filled with "x". The text is then
  // exactly kMaxTextBytes long, and one more byte takes it over the limit.
  text.resize(kMaxTextBytes, 'x');
  return text;
}

TEST(Markdown, TextsOverTheLimitAreNotRendered) {
  // Ordinary prose of the greatest length allowed has to render: the limit on length is of use
  // only if the bound on memory does not refuse such a text first.
  std::string atLimit = prose();
  Rendered rendered = render(atLimit);
  EXPECT_FALSE(rendered.tooLong);
  EXPECT_THAT(rendered.html, HasSubstr("<em>emphasis</em>"));

  // One byte more is refused as a whole: no HTML and no table of contents, rather than a page cut
  // short. plainText has no flag to return, so it hands the text back with its marks.
  Rendered over = render(atLimit + "x");
  EXPECT_TRUE(over.tooLong);
  EXPECT_EQ(over.html, "");
  EXPECT_TRUE(over.toc.empty());
  EXPECT_EQ(plainText(atLimit + "x"), atLimit + "x");
}

// The shapes that cost the parser time or memory out of proportion, at the length limit: each
// renders within the memory bound, or is refused; the cost of each is measured by
// scripts/markdown-bench.
std::vector<std::pair<std::string, std::string>> costlyShapes() {
  const std::size_t n = kMaxTextBytes;
  std::string nestedLists;
  // Line i takes 2 * i + 4 bytes: its indent and "- a\n". Each item is two spaces deeper than the
  // one before and so nests inside it. The first two lines take 4 + 6 = 10 bytes, and k lines take
  // k * (k + 3), so the depth grows with the square root of n.
  for (std::size_t i = 0; nestedLists.size() + 2 * i + 4 <= n; ++i) {
    nestedLists += std::string(2 * i, ' ') + "- a\n";
  }
  // One label defined over and over in the first half, then referred to throughout the rest.
  std::string referenced = repeat("[r]: /u\n", n / 2);
  referenced += repeat("[r] ", n - referenced.size());
  // Two rows of at most n / 2 - 2 bytes, each with a leading "|" and a line break, add up to no
  // more than n.
  std::string wideTable = "|" + repeat("a|", n / 2 - 2) + "\n|" + repeat("-|", n / 2 - 2) + "\n";
  // The header has 1,000 columns, as each "a|" is two bytes. GitHub's tables fill short rows up
  // with empty cells, so every two-byte row "a\n" costs 1,000 cells.
  std::string paddedTable = "|" + repeat("a|", 2000) + "\n|" + repeat("-|", 2000) + "\n";
  paddedTable += repeat("a\n", n - paddedTable.size());
  // The names serve only for messages and the benchmark's table. Where a text has a fixed start,
  // its length is taken off n: "|a|b|\n|-|-|\n" is 12 bytes, so the rows after it get n - 12. A
  // new shape must keep to this, as the test below asserts that no text is over the limit.
  return {
      {"[", repeat("[", n)},
      {"[a", repeat("[a", n)},
      {"[[]]", repeat("[", n / 2) + repeat("]", n / 2)},
      {"![", repeat("![", n)},
      {"[](", repeat("[](", n)},
      {"*", repeat("*", n)},
      {"*a", repeat("*a", n)},
      {"*_", repeat("*_", n)},
      {"_a", repeat("_a", n)},
      {"a_", repeat("a_", n)},
      {"~a", repeat("~a", n)},
      {">", repeat(">", n)},
      {"> - ", repeat("> - ", n)},
      {"1. ", repeat("1. ", n)},
      {"nested lists", nestedLists},
      {"`", repeat("`", n)},
      {"`a", repeat("`a", n)},
      {"reference definitions", repeat("[r]: /u\n", n)},
      {"references", referenced},
      {"wide table", wideTable},
      {"padded table", paddedTable},
      {"table rows", "|a|b|\n|-|-|\n" + repeat("|x|y|\n", n - 12)},
      {"escaped pipes", "|a|\n|-|\n" + repeat("|\\|", n - 8)},
      {"<?", "a " + repeat("<?", n - 2)},
      {"<![CDATA[", "a " + repeat("<![CDATA[", n - 2)},
      {"<!A", "a " + repeat("<!A ", n - 2)},
      {"<a", repeat("<a", n)},
      {"a@", repeat("a@", n)},
      {"a@a.", repeat("a@a.", n)},
      {"@ and words", repeat("@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", n)},
      {"www.a ", repeat("www.a ", n)},
      {"http://a ", repeat("http://a ", n)},
      {"&#", repeat("&#", n)},
      {"paragraphs", repeat("a\n\n", n)},
      {"headings", repeat("# a\n", n)},
      {"[[Garden]]", repeat("[[Garden]] ", n)},
  };
}

TEST(Markdown, CostlyShapesStayWithinTheMemoryBound) {
  for (const auto& [name, text] : costlyShapes()) {
    // A text over the limit would be refused for its length alone, and the shape would never reach
    // the parser.
    ASSERT_LE(text.size(), kMaxTextBytes) << name;
    Rendered rendered = render(text);
    // Read before plainText runs, since the peak belongs to the last run only. A refused text must
    // have kept within the bound too.
    EXPECT_LE(lastRenderPeakBytes(), kMaxRenderBytes) << name;
    if (!rendered.tooLong) {
      EXPECT_EQ(test_support::markdownHtmlProblem(rendered.html), "") << name;
    }
    // Only the peak matters here, so the text returned is dropped.
    plainText(text);
    EXPECT_LE(lastRenderPeakBytes(), kMaxRenderBytes) << name;
  }
}

TEST(Markdown, ACutShortParseLeavesLaterOnesAsTheyWere) {
  // A parse ended at the memory bound leaves its extensions' characters in the parser's shared
  // table unless taken out: later texts would be parsed with them.
  const std::string text = "~~gone~~ | a |\n|---|\n| b |\n\nhttps://example.com";
  // Rendered before any costly text, while the shared table is still in order, to serve as the
  // measure for later.
  const std::string before = render(text).html;
  const std::string costly = repeat("~a|w:", kMaxTextBytes);
  // The costly text has to be refused, or no parse would have been cut short and the comparison
  // below would show nothing. It mixes "~", "|", "w" and ":", which strikethrough, tables and
  // autolinks give a meaning to.
  EXPECT_TRUE(render(costly).tooLong);
  EXPECT_EQ(render(text).html, before);
  // The same holds for a text parsed without tables, whose "|" stays plain.
  const std::string wide = "a|b\n\n|" + repeat("a|", 5000) + "\n|" + repeat("-|", 5000);
  // The table has 2,500 columns, as the 5,000 bytes hold two-byte cells. The "a|b" above it would
  // show a "|" that is still treated as special.
  const std::string wideBefore = render(wide).html;
  EXPECT_TRUE(render(costly).tooLong);
  EXPECT_EQ(render(wide).html, wideBefore);
  // A peak of zero would mean that nothing was measured, and the checks against kMaxRenderBytes
  // would then pass whatever the parser used.
  EXPECT_EQ(lastRenderPeakBytes() > 0, true);
}

// featuresFor looks at a text and says which features it may be parsed with. Each costly shape is
// paired with a harmless text that uses the same characters, so that ordinary pages do not lose a
// feature.
TEST(Markdown, CostlyFeaturesAreLeftOutOfTheirShapesOnly) {
  using platform::markdown::featuresFor;
  EXPECT_TRUE(featuresFor("a@b.example <?x?> | a |\n|-|\n| b |").markdown);
  // 100,000 openings that are never closed rule out markdown altogether; the next line has 40,000
  // that are each closed, and keeps it.
  EXPECT_FALSE(featuresFor("a " + repeat("<?", 200000)).markdown);
  EXPECT_TRUE(featuresFor("a " + repeat("<?a?>", 200000)).markdown);
  EXPECT_TRUE(featuresFor(repeat("<?", 100000) + "\n\n" + repeat("<?", 1) + "\n\n").markdown ==
              false);
  // "a@" has no host after it and costs the autolinks; 3,333 full addresses, one to a line, do
  // not.
  EXPECT_FALSE(featuresFor(repeat("a@", 100000)).autolinks);
  EXPECT_TRUE(featuresFor(repeat("a@b.example\n", 40000)).autolinks);
  // repeat() counts bytes: 5,001 "|"s in a row; 51 columns of 1,000 rows.
  EXPECT_FALSE(featuresFor("|" + repeat("a|", 10000) + "\n|" + repeat("-|", 10000)).tables);
  // The rows have one cell each under a wide header, so nearly all the cells of this table would
  // be filling.
  EXPECT_FALSE(
      featuresFor("|" + repeat("a|", 100) + "\n|" + repeat("-|", 100) + "\n" + repeat("a\n", 2000))
          .tables);
  // The same table inside a quote: the "> " before each line must not hide its shape. Its rows are
  // four bytes long, so 4,000 bytes again make 1,000 of them.
  EXPECT_FALSE(featuresFor("> |" + repeat("a|", 100) + "\n> |" + repeat("-|", 100) + "\n" +
                           repeat("> a\n", 4000))
                   .tables);
  // Many rows are no reason to drop tables when each fills its columns: 1,666 rows of two cells.
  EXPECT_TRUE(featuresFor("|a|b|\n|-|-|\n" + repeat("|x|y|\n", 10000)).tables);
  // Without tables or autolinks, the rest of the text still renders.
  std::string wide = "~~s~~ www.example.com " + repeat("a@", 50000) + "\n\n|" +
                     repeat("a|", 10000) + "\n|" + repeat("-|", 10000);
  Rendered rendered = render(wide);
  ASSERT_FALSE(rendered.tooLong);
  EXPECT_THAT(rendered.html, HasSubstr("<del>s</del> www.example.com a@a@"));
  EXPECT_EQ(rendered.html.find("<table"), std::string::npos);
}

TEST(Markdown, ParsesOnManyThreadsAsOnOne) {
  // The parser keeps its extensions' characters in one table for all; parses take turns.
  const std::string text = "~~s~~ a | b\n--|--\n1 | 2\n\nwww.example.com ~x~";
  // Made on one thread before the others start, as the answer that each of their renders must
  // equal.
  const std::string alone = render(text).html;
  ASSERT_THAT(alone, HasSubstr("<del>s</del>"));
  ASSERT_THAT(alone, HasSubstr("<table>"));
  std::vector<std::thread> threads;
  // One count for each thread, so that no two threads write to the same element and no lock is
  // needed.
  std::vector<int> differing(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Renders 300 times on each thread, 1,200 in all, so that parses overlap often. Differences
      // are counted rather than asserted, and judged once on the main thread.
      for (int i = 0; i < 300; ++i) differing[t] += render(text).html != alone;
    });
  }
  // The counts may be read only after every thread has ended, and a thread not joined would end
  // the program when the vector is destroyed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(differing, std::vector<int>(4, 0));
}

// Blocks are parted by a blank line, list items and table rows by a line break, and cells by a
// space. Links and images leave their text, while rules and checkboxes leave nothing. Raw HTML
// stays as typed and entities are decoded, so the result is text and not HTML: it must be escaped
// before it goes into a page.
TEST(Markdown, PlainTextHasNoMarks) {
  struct Case {
    std::string text;
    std::string plain;
  } cases[] = {
      {"# Title\n\nSome *emphasis*, **strong**, `code` and ~~gone~~.",
       "Title\n\nSome emphasis, strong, code and gone."},
      {"- one\n- two\n  - three\n\n1. first", "one\ntwo\nthree\n\nfirst"},
      {"[a link](https://example.com) and ![a rose](/rose.png) and <https://x.example>",
       "a link and a rose and https://x.example"},
      {"See [[Garden]] and [[not a title]].", "See Garden and [[not a title]]."},
      {"> quoted\n> lines", "quoted\nlines"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "a b\n1 2"},
      {"```\ncode *stays*\n```\n\nafter", "code *stays*\n\nafter"},
      {"<b>bold</b> &amp; \\*", "<b>bold</b> & *"},
      {"a  \nb\\\nc", "a\nb\nc"},
      {"---\n\n- [x] done", "done"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plainText(c.text), c.plain) << c.text;
  // Refused texts come back as they are.
  std::string costly = "a " + repeat("<?", 200000);
  EXPECT_EQ(plainText(costly), costly);
}

TEST(Markdown, InvalidUtf8AndNulBytesAreReplaced) {
  // The length is given because the text holds a NUL, at which a plain C string would end. 0xFF is
  // never valid in UTF-8, and 0xC3 needs a second byte but is followed by a space; each gives one
  // U+FFFD, as does the NUL.
  std::string out = html(std::string("a\xFF\xC3 b\0c", 7));
  // The literal is split before "c", which would otherwise be read as another digit of the escape
  // \xBD.
  EXPECT_EQ(out,
            "<p>a\xEF\xBF\xBD\xEF\xBF\xBD b\xEF\xBF\xBD"
            "c</p>\n");
}

}  // namespace

// The time and memory of each costly shape at the length limit: a benchmark, not a test (it
// asserts nothing), run by scripts/markdown-bench.
TEST(MarkdownBench, DISABLED_CostlyShapesAtTheLimit) {
  // GoogleTest skips tests whose names start with DISABLED_ unless it is told to run them, so an
  // ordinary run does not pay for this.
  auto shapes = costlyShapes();
  shapes.emplace_back("prose", prose());
  shapes.emplace_back("dense blocks",
                      repeat("## A heading\n\nA paragraph with *emphasis*, a [link](/x), a "
                             "[[Garden]] and `code`, for a line or two as paragraphs go.\n\n"
                             "- an item\n- another\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n",
                             kMaxTextBytes));
  std::printf("%-24s %8s %10s %10s %9s %s\n", "shape", "bytes", "render ms", "plain ms", "peak MiB",
              "outcome");
  for (const auto& [name, text] : shapes) {
    // Runs the work seven times and returns the middle time in milliseconds, so that one slow run
    // does not move the figure. The parameter hides the render function within this lambda.
    auto time = [&](auto render) {
      std::vector<double> runs;
      for (int i = 0; i < 7; ++i) {
        auto start = std::chrono::steady_clock::now();
        render();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
      }
      std::ranges::sort(runs);
      return runs[runs.size() / 2];
    };
    Rendered rendered;
    double renderMs = time([&] { rendered = render(text); });
    // Taken before plainText runs and replaces it; the row then shows the larger of the two peaks.
    std::size_t peak = lastRenderPeakBytes();
    double plainMs = time([&] { plainText(text); });
    peak = std::max(peak, lastRenderPeakBytes());
    std::printf("%-24s %8zu %10.1f %10.1f %9.1f %s\n", name.c_str(), text.size(), renderMs, plainMs,
                static_cast<double>(peak) / (1 << 20),
                rendered.tooLong ? "not rendered" : "rendered");
  }
  // A page of 3 KB, as a view renders it.
  std::string page = prose().substr(0, 3000);
  constexpr int kRenders = 2000;
  auto start = std::chrono::steady_clock::now();
  // Passes garden() so that the page links are looked up as well; building its callback is part of
  // the time measured.
  for (int i = 0; i < kRenders; ++i) render(page, garden());
  double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("a 3 KB page: %.1f us per Render (%d renders, one thread)\n", micros / kRenders,
              kRenders);
}
