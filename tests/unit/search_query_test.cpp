// What a visitor types becomes words and phrases, and only ever quoted strings for the engine.
#include <gtest/gtest.h>

#include "model/search.h"
#include "model/search_query.h"

namespace {

using model::ParseSearch;
using model::SearchTerm;

// Each term is a list of words: one for a plain word, several for a quoted phrase. A missing
// closing quote is taken to be at the end, and an empty phrase gives no term. Punctuation, control
// bytes and invalid UTF-8 separate words, while OR, NOT and NEAR are ordinary words.
TEST(SearchQuery, SplitsWordsAndPhrasesAndDropsEverythingElse) {
  using namespace std::string_literals;
  struct Case {
    std::string q;
    std::vector<SearchTerm> terms;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"two words", {{"two"}, {"words"}}},
      {"\"white rabbit\" hole", {{"white", "rabbit"}, {"hole"}}},
      {"\"unbalanced quote", {{"unbalanced", "quote"}}},
      {"\"\"", {}},
      {"title:secret", {{"title"}, {"secret"}}},
      {"a OR b NOT c", {{"a"}, {"OR"}, {"b"}, {"NOT"}, {"c"}}},
      {"NEAR(a b, 2) pre* ^start -x +y {col}",
       {{"NEAR"}, {"a"}, {"b"}, {"2"}, {"pre"}, {"start"}, {"x"}, {"y"}, {"col"}}},
      {"nul\0byte\x01\x7f"s, {{"nul"}, {"byte"}}},
      {"Café Ärger", {{"Café"}, {"Ärger"}}},
      {"bad\xff\xfe utf8 \xc3", {{"bad"}, {"utf8"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSearch(c.q), c.terms) << c.q;
}

// Of 20000 words the first maxSearchWords stay; w0 in front shows that the cut is made at the end.
TEST(SearchQuery, KeepsAtMostTheFirstWordsOfAHugeQuery) {
  std::string q;
  for (int i = 0; i < 20000; ++i) q += "w" + std::to_string(i) + " ";
  auto terms = ParseSearch(q);
  ASSERT_EQ(terms.size(), model::maxSearchWords);
  EXPECT_EQ(terms.front(), SearchTerm{"w0"});
}

// A phrase stays one quoted string. OR is quoted like any word, and title:x falls into two words,
// so neither reaches the engine as syntax.
TEST(SearchQuery, MatchExpressionQuotesEveryTerm) {
  EXPECT_EQ(model::MatchExpression(ParseSearch("\"white rabbit\" OR title:x")),
            "\"white rabbit\" \"OR\" \"title\" \"x\"");
}

TEST(SearchSnippet, SplitsMarkedTextIntoPieces) {
  using P = model::SnippetPiece;
  auto pieces = model::SplitSnippet(
      "…the \x01"
      "garden\x02 and \x01"
      "rose\x02");
  // The bytes 1 and 2 open and close a match and are themselves dropped. No empty piece follows
  // the closing mark at the end.
  std::vector<P> expected = {{"…the ", false}, {"garden", true}, {" and ", false}, {"rose", true}};
  // Stops the test on a difference in length, since the loop indexes both lists by the size of
  // one.
  ASSERT_EQ(pieces.size(), expected.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].text, expected[i].text);
    EXPECT_EQ(pieces[i].match, expected[i].match);
  }
}

}  // namespace
