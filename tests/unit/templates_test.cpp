/*
 * Renders small layout and page files from a temporary folder and compares the output, or the
 * error text, exactly or in part. Files writes the pair, render reads both by path and puts the
 * page where the layout says {{>content}}, and renderXml takes a page alone. Parsed files and
 * whole renders may be kept between calls, so several tests edit a file or repeat a call to prove
 * that nothing stale is given out. The names passed to AddModifier begin with "x-test-", apart
 * from the others used here.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/templates/templates.h"
#include "support/temp_dir.h"

namespace {

// A layout and a page on disk, with the paths that render takes. Members are initialised in the
// order they are declared, so dir must stay first: layout and page are built from its path. The
// files themselves are written in the constructor body.
struct Files {
  test_support::TempDir dir;
  std::string layout = (dir.path() / "base.html").string();
  std::string page = (dir.path() / "page.html").string();
  Files(const std::string& layoutText, const std::string& pageText) {
    dir.write("base.html", layoutText);
    dir.write("page.html", pageText);
  }
};

// Values that would break out of their place if inserted raw. The body has all five characters
// that HTML escapes, then a newline and two spaces, which show whether whitespace is kept: a plain
// insertion turns the newline into a space, while ":p" leaves it alone.
const platform::templates::Data hostile = {{"title", "T<i>"}, {"body", "<b>&\"'\n  x"}};

}  // namespace

// The same two values go into element text, a pre block, a URL and a quoted attribute, with
// nothing in the template asking for escaping.
TEST(Templates, EscapesEveryInsertedValueForItsContext) {
  Files f(
      "<title>{{title}}</title>{{>content}}",
      "<p>{{body}}</p><pre>{{body:p}}</pre><a href=\"/view/{{title}}\" title=\"{{body}}\">x</a>");
  auto out = platform::templates::render(f.layout, f.page, hostile);
  ASSERT_TRUE(out) << out.error().text();
  // No template text here contains "<b>" or "T<i>", so finding either one means a value went in
  // unescaped.
  EXPECT_EQ(out->find("<b>"), std::string::npos) << *out;
  EXPECT_EQ(out->find("T<i>"), std::string::npos) << *out;
  EXPECT_NE(out->find("<title>T&lt;i&gt;</title>"), std::string::npos) << *out;
  EXPECT_NE(out->find("<pre>&lt;b&gt;&amp;&quot;&#39;\n  x</pre>"), std::string::npos) << *out;
}

// The second text has the same length as the first, so a change of size cannot be what reveals the
// edit.
TEST(Templates, RendersWithoutDataAndReadsFilesEachTime) {
  Files f("[{{>content}}]", "one");
  EXPECT_EQ(*platform::templates::render(f.layout, f.page, {}), "[one]");
  f.dir.write("page.html", "two");
  EXPECT_EQ(*platform::templates::render(f.layout, f.page, {}), "[two]");
}

// A parse error is reported against the file that holds it, whether layout or page. The text is
// searched for a part, as a folder may precede the file name.
TEST(Templates, FailuresNameTheFileAndGiveNoOutput) {
  struct Case {
    std::string layout, page, error;
  };
  const std::vector<Case> cases = {
      {"{{>content}}", "{{#open}}", "page.html: "},
      {"{{#a}}{{/b}}", "x", "base.html: "},
      {"{{%AUTOESCAPE context=\"JAVASCRIPT\"}}{{>content}}", "x",
       "base.html: AUTOESCAPE context must be \"HTML\""},
  };
  for (const auto& c : cases) {
    Files f(c.layout, c.page);
    auto out = platform::templates::render(f.layout, f.page, hostile);
    ASSERT_FALSE(out) << c.page;
    EXPECT_NE(out.error().text().find(c.error), std::string::npos) << out.error().text();
  }
  Files f("{{>content}}", "x");
  // The layout is the missing file here, and the whole message is compared, path and reason
  // included.
  auto missing = platform::templates::render((f.dir.path() / "nope.html").string(), f.page, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "open " + (f.dir.path() / "nope.html").string() + ": no such file or directory");
}

TEST(Templates, AnExplicitHtmlPragmaIsKept) {
  Files f("{{%AUTOESCAPE context=\"HTML\"}}<i>{{title}}</i>{{>content}}", "{{body}}");
  auto out = platform::templates::render(f.layout, f.page, hostile);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->substr(0, 19), "<i>T&lt;i&gt;</i>&l");
}

// A section is hidden unless named, and one name opens it in both files, wherever it occurs.
TEST(Templates, ShowsOnlyTheSectionsNamedInLayoutAndPageAlike) {
  Files f("[{{#a}}a{{/a}}{{#b}}b{{/b}}]{{>content}}",
          "({{#a}}A{{#b}}AB{{/b}}{{/a}}{{#b}}B{{/b}}{{#c}}C{{/c}}{{title}})");
  struct Case {
    platform::templates::Sections sections;
    std::string out;
  };
  // With only "b", the "AB" nested inside section a stays hidden because its parent does. With
  // both, the page gives A, AB and B, hence "AABB". A name that no template uses, such as
  // "unused", is ignored.
  const std::vector<Case> cases = {
      {{}, "[](T&lt;i&gt;)"},
      {{"a"}, "[a](AT&lt;i&gt;)"},
      {{"b"}, "[b](BT&lt;i&gt;)"},
      {{"a", "b"}, "[ab](AABBT&lt;i&gt;)"},
      {{"c", "unused"}, "[](CT&lt;i&gt;)"},
  };
  for (const auto& c : cases) {
    auto out = platform::templates::render(f.layout, f.page, hostile, c.sections);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, c.out);
  }
}

TEST(Templates, EveryEditShowsOnTheNextRenderWhateverItKeeps) {
  Files f("[{{>content}}]", "one");
  // An empty error marks a step that must succeed, and then out is compared whole.
  struct Step {
    std::string file, content;
    std::string out;    // the whole output, when the render succeeds
    std::string error;  // part of the failure, when it does not
  };
  // The steps build on each other: each rewrites one file and the other keeps its last content.
  // The page is still "one" when the layout changes to angle brackets, which gives "<one>".
  // Reordering the steps changes what later ones should produce.
  const std::vector<Step> steps = {
      {"page.html", "one", "[one]", ""},
      {"page.html", "two", "[two]", ""},  // the same length, written within the same second
      {"page.html", "{{#x}", "", "page.html: "},
      {"page.html", "one", "[one]", ""},  // back to bytes parsed before
      {"base.html", "<{{>content}}>", "<one>", ""},
      {"base.html", "{{%AUTOESCAPE context=\"CSS\"}}", "", "AUTOESCAPE context must be \"HTML\""},
      {"base.html", "{{#a}}{{/b}}", "", "base.html: "},
      {"base.html", "[{{>content}}]", "[one]", ""},
      {"page.html", "{{title}}", "[T&lt;i&gt;]", ""},
      {"page.html", "{{body}}", "[&lt;b&gt;&amp;&quot;&#39;   x]", ""},
  };
  for (const auto& step : steps) {
    f.dir.write(step.file, step.content);
    // Twice: once parsing the new bytes, once reusing what the first parsed.
    for (int round = 0; round < 2; ++round) {
      auto out = platform::templates::render(f.layout, f.page, hostile);
      if (step.error.empty()) {
        ASSERT_TRUE(out) << step.content << ": " << out.error().text();
        EXPECT_EQ(*out, step.out) << step.content;
      } else {
        // A failure has to repeat as well: the second round must not fall back on the last version
        // that parsed.
        ASSERT_FALSE(out) << step.content;
        EXPECT_NE(out.error().text().find(step.error), std::string::npos) << out.error().text();
      }
    }
  }
}

// The same file and value give different output in each context, so a parse kept for one must not
// serve the other. The second round asks again when both have already been made.
TEST(Templates, OneFileRenderedInTwoContextsIsEscapedForEach) {
  // HTML turns a newline in a value into a space, XML keeps it.
  const platform::templates::Data data = {{"body", "<a\nb>"}};
  Files f("{{>content}}", "{{body}}");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(platform::templates::render(f.layout, f.page, data).value(), "&lt;a b&gt;");
    EXPECT_EQ(platform::templates::renderXml(f.page, data).value(), "&lt;a\nb&gt;");
  }
  // A pragma for one context is refused in the other, though the file parsed in its own.
  f.dir.write("page.html", "{{%AUTOESCAPE context=\"HTML\"}}{{body}}");
  EXPECT_EQ(platform::templates::render(f.layout, f.page, data).value(), "&lt;a b&gt;");
  auto xml = platform::templates::renderXml(f.page, data);
  ASSERT_FALSE(xml);
  EXPECT_NE(xml.error().text().find("AUTOESCAPE context must be \"XML\""), std::string::npos)
      << xml.error().text();
}

TEST(Templates, EachThreadSeesTheFilesAsTheyAreNow) {
  Files f("[{{>content}}]", "one");
  // Renders on a thread that has never rendered before. The join comes before out is read, and a
  // std::thread destroyed while still joinable would end the program.
  auto renderElsewhere = [&f] {
    std::string out;
    std::thread([&] { out = *platform::templates::render(f.layout, f.page, {}); }).join();
    return out;
  };
  EXPECT_EQ(*platform::templates::render(f.layout, f.page, {}), "[one]");
  EXPECT_EQ(renderElsewhere(), "[one]");
  f.dir.write("page.html", "two");
  EXPECT_EQ(renderElsewhere(), "[two]");
  // This thread rendered "[one]" earlier, and the edit was first picked up on another thread. It
  // must still notice the change for itself.
  EXPECT_EQ(*platform::templates::render(f.layout, f.page, {}), "[two]");
}

// A row carries its values, the sections it shows and its own nested lists, in that order.
TEST(Templates, ListsRepeatTheirSectionWithValuesAndSectionsOfTheirOwn) {
  Files f("{{>content}}", "{{#r}}[{{t}}:{{#s}}{{#m}}<m>{{/m}}{{x}}{{#m}}</m>{{/m}}{{/s}}]{{/r}}");
  using platform::templates::List;
  using platform::templates::Row;
  // The first row leaves section m hidden and gives "a&lt;"; the second shows it and gives
  // "<m>b</m>".
  List snippet{"s", {Row{{{"x", "a<"}}, {}, {}}, Row{{{"x", "b"}}, {"m"}, {}}}};
  // The second row has no list named "s", so that section does not appear at all and the row ends
  // as "[two:]".
  List rows{"r", {Row{{{"t", "one"}}, {}, {snippet}}, Row{{{"t", "two"}}, {}, {}}}};
  auto out = platform::templates::render(f.layout, f.page, {}, {}, {rows});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "[one:a&lt;<m>b</m>][two:]");
}

// A name the row leaves unset falls back to the outer data, or to nothing when that lacks it too.
// The fifth row must show "outer" for b and not the 4 of the row before it. The second row also
// gives its names in another order than the template uses them.
TEST(Templates, EachRowSetsItsOwnNamesWhicheverTheOtherRowsSet) {
  Files f("{{>content}}", "{{#r}}[{{a}}|{{b}}]{{/r}}");
  using platform::templates::Data;
  platform::templates::List rows{
      "r",
      std::vector<Data>{{{"a", "1"}}, {{"b", "2"}, {"a", "3"}}, {}, {{"b", "4"}}, {{"a", "5"}}}};
  auto out = platform::templates::render(f.layout, f.page, {{"b", "outer"}}, {}, {rows});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "[1|outer][3|2][|outer][|4][5|outer]");
}

TEST(Templates, AModifierInsertsItsOwnHtmlAndEscapeTextIsThePlainEscape) {
  platform::templates::AddModifier("x-test-upper");
  // What the function returns is inserted as it stands, which is why it escapes the value itself
  // before adding its tags.
  const platform::templates::Modifiers modifiers{
      {{"x-test-upper",
        [](std::string_view v) { return "<u>" + platform::templates::EscapeText(v) + "</u>"; }}}};
  std::string every;
  // Every byte but NUL, including ones that are not valid UTF-8. The counter is an int because an
  // unsigned char could never reach 256.
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  Files f("{{>content}}", "<div>{{body:p}}</div>|<div>{{body:x-test-upper}}</div>");
  auto out = platform::templates::render(f.layout, f.page, {{"body", every}}, {}, {}, &modifiers);
  ASSERT_TRUE(out) << out.error().text();
  std::string escaped = platform::templates::EscapeText(every);
  EXPECT_EQ(*out, "<div>" + escaped + "</div>|<div><u>" + escaped + "</u></div>");
  // A render that gives no function for it inserts the plain escape: never the raw value.
  auto plain = platform::templates::render(f.layout, f.page, {{"body", every}});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(*plain, "<div>" + escaped + "</div>|<div>" + escaped + "</div>");
}

// A render under a generation of its modifiers is given again only while everything it was made
// from is the same: the generation, the values, the sections, the lists and the files.
TEST(Templates, AKeptRenderIsGivenAgainOnlyForTheSameInputs) {
  platform::templates::AddModifier("x-test-count");
  // Counts the calls of the modifier, and the count is what it inserts. A repeated number
  // therefore means a kept render was given again, and a new one means the page was really
  // rendered.
  int calls = 0;
  // Builds a new object for each render, so two renders can be recognised as alike only by their
  // generation number, not by the address of the modifiers.
  auto modifiersOf = [&](std::uint64_t generation) {
    return platform::templates::Modifiers{
        {{"x-test-count", [&calls](std::string_view) { return std::to_string(++calls); }}},
        generation};
  };
  Files f("{{>content}}", "{{title:x-test-count}}{{#s}}+{{/s}}{{#l}}{{v}}{{/l}}");
  using platform::templates::Data;
  using platform::templates::Lists;
  using platform::templates::Sections;
  struct Step {
    const char* change;
    std::uint64_t generation;
    Data data;
    Sections sections;
    Lists lists;
    // Each step but the repeats changes one input or more. "The same again" stays at 6 because all
    // its inputs match the step before. Generation 0 means nothing is kept, so two equal steps
    // give 7 and then 8.
    std::string out;
  } steps[] = {
      {"first", 1, {{"title", "a"}}, {}, {}, "1"},
      {"the same", 1, {{"title", "a"}}, {}, {}, "1"},
      {"another generation", 2, {{"title", "a"}}, {}, {}, "2"},
      {"another value", 2, {{"title", "b"}}, {}, {}, "3"},
      {"a section", 2, {{"title", "b"}}, {"s"}, {}, "4+"},
      {"a list",
       2,
       {{"title", "b"}},
       {"s"},
       {Lists{{"l", std::vector<Data>{{{"v", "x"}}}}}},
       "5+x"},
      {"another row",
       2,
       {{"title", "b"}},
       {"s"},
       {Lists{{"l", std::vector<Data>{{{"v", "y"}}}}}},
       "6+y"},
      {"the same again",
       2,
       {{"title", "b"}},
       {"s"},
       {Lists{{"l", std::vector<Data>{{{"v", "y"}}}}}},
       "6+y"},
      {"no generation", 0, {{"title", "b"}}, {}, {}, "7"},
      {"no generation, again", 0, {{"title", "b"}}, {}, {}, "8"},
  };
  for (const Step& step : steps) {
    auto modifiers = modifiersOf(step.generation);
    auto out = platform::templates::render(f.layout, f.page, step.data, step.sections, step.lists,
                                           &modifiers);
    ASSERT_TRUE(out) << step.change << ": " << out.error().text();
    EXPECT_EQ(*out, step.out) << step.change;
  }
  // An edited file shows under the same generation.
  f.dir.write("page.html", "[{{title:x-test-count}}]");
  // Generation 2 with title "b" and no sections or lists was rendered before, as "3". Only the
  // page differs now, so a 9 shows that the file is part of what is compared.
  auto modifiers = modifiersOf(2);
  auto out = platform::templates::render(f.layout, f.page, {{"title", "b"}}, {}, {}, &modifiers);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "[9]");
}
