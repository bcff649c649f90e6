// [[Title]] links: only the title pattern links, everything else is escaped exactly as the
// templates' own escaping does it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controller/render/links.h"
#include "model/page_links.h"
#include "platform/templates/templates.h"
#include "support/temp_dir.h"

namespace {

class Links : public ::testing::Test {
 protected:
  // Garden is the only page that exists, so links to Pond come out with the missing class. The
  // temporary stream closes at the end of its statement, so the page is fully written before a
  // test renders.
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() / "data");
    std::ofstream(dir_.path() / "data/Garden.txt") << "roses";
  }
  std::string linkPages(std::string_view text) const { return controller::linkPages(site_, text); }

 private:
  // Must stay declared before site_, whose initializer uses its path; members are built in this
  // order and destroyed in reverse.
  test_support::TempDir dir_;
  model::Site site_{dir_.path().string()};
};

TEST_F(Links, TitlesLinkAndEverythingElseStaysEscapedText) {
  // Of three brackets in a row, the outer one stays text and the inner two make the link. Text
  // that already holds an entity is escaped again, so &lt; becomes &amp;lt;.
  struct Case {
    std::string text;
    std::string html;
  } cases[] = {
      {"see [[Garden]].", "see <a href=\"/view/Garden\">Garden</a>."},
      {"[[Pond]]", "<a class=\"missing\" href=\"/view/Pond\">Pond</a>"},
      {"[[Garden]][[Pond]]",
       "<a href=\"/view/Garden\">Garden</a><a class=\"missing\" href=\"/view/Pond\">Pond</a>"},
      {"[[not a title]] [[]] [[a.b]] [Garden] [[Garden]",
       "[[not a title]] [[]] [[a.b]] [Garden] [[Garden]"},
      {"[[<script>]]", "[[&lt;script&gt;]]"},
      {"[[[Garden]]]", "[<a href=\"/view/Garden\">Garden</a>]"},
      {"<b>[[Garden]]</b> & \"q\" 'a'",
       "&lt;b&gt;<a href=\"/view/Garden\">Garden</a>&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;"},
      {"&lt;[[Garden]]&gt;", "&amp;lt;<a href=\"/view/Garden\">Garden</a>&amp;gt;"},
      {"line\n\t[[Garden]]\r\n", "line\n\t<a href=\"/view/Garden\">Garden</a>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(linkPages(c.text), c.html) << c.text;
}

TEST_F(Links, TextWithoutLinksRendersAsThePlainEscapeDoes) {
  std::string every;
  // The counter is an int because an unsigned char would wrap at 255 and never end the loop. The
  // string holds each byte value once, NUL included, so no double bracket occurs in it.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (std::string text : {every, std::string("[[a b]] <i>x</i>"), std::string()}) {
    EXPECT_EQ(linkPages(text), platform::templates::EscapeText(text));
  }
}

TEST(PageLinks, FindsTheTitlesInOrder) {
  // The title with a space is skipped without ending the search. Position and size take in the
  // brackets: [[b2]] starts after the 8 bytes of the first link and " x ", and is 6 bytes long.
  auto links = model::FindPageLinks("[[A]] x [[b2]] [[c d]] [[E]]");
  std::vector<std::string> titles;
  for (const auto& l : links) titles.emplace_back(l.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "b2", "E"}));
  EXPECT_EQ(links[1].at, 8u);
  EXPECT_EQ(links[1].size, 6u);
}

}  // namespace
