// Links updated for a rename: only links to the old title change, and in Markdown never inside
// code; revision marks read back as they were written.
#include <gtest/gtest.h>

#include "model/relink.h"
#include "model/revision.h"

namespace {

TEST(Relink, OnlyLinksToTheOldTitleChange) {
  struct Case {
    std::string text;
    std::string relinked;
  } cases[] = {
      {"see [[Old]].", "see [[New]]."},
      {"[[Old]][[Old]] and [[Other]]", "[[New]][[New]] and [[Other]]"},
      // Other titles that merely begin or end alike, and text that is no link, stay.
      {"[[OldTown]] [[Older]] [[old]] [[ Old]] [Old] Old [[Old]",
       "[[OldTown]] [[Older]] [[old]] [[ Old]] [Old] Old [[Old]"},
      {"[[[Old]]]", "[[[New]]]"},
      {"", ""},
      // Not Markdown: code marks are text, and a link in them is a link.
      {"`[[Old]]`", "`[[New]]`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model::RelinkText(c.text, "Old", "New", false), c.relinked) << c.text;
}

TEST(Relink, MarkdownCodeStaysAsItIs) {
  struct Case {
    std::string text;
    std::string relinked;
  } cases[] = {
      {"`[[Old]]` and [[Old]]", "`[[Old]]` and [[New]]"},
      {"``a ` [[Old]]`` [[Old]]", "``a ` [[Old]]`` [[New]]"},
      // A backtick without its closing run is text; a span ends with its paragraph.
      {"it`s [[Old]]", "it`s [[New]]"},
      {"`open\n\n[[Old]]`", "`open\n\n[[New]]`"},
      {"```\n[[Old]]\n```\n[[Old]]", "```\n[[Old]]\n```\n[[New]]"},
      {"~~~~ text\n[[Old]]\n~~~\n[[Old]]\n~~~~\n[[Old]]",
       "~~~~ text\n[[Old]]\n~~~\n[[Old]]\n~~~~\n[[New]]"},
      // An unclosed fence runs to the end.
      {"```\n[[Old]]", "```\n[[Old]]"},
      {"para\n\n    [[Old]]\n    [[Old]]\n\n[[Old]]",
       "para\n\n    [[Old]]\n    [[Old]]\n\n[[New]]"},
      {"\t[[Old]]", "\t[[Old]]"},
      // Indented text that goes on a paragraph is no code block.
      {"para\n    [[Old]]", "para\n    [[New]]"},
      {"   ```\n[[Old]]\n   ```", "   ```\n[[Old]]\n   ```"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model::RelinkText(c.text, "Old", "New", true), c.relinked) << c.text;
}

TEST(RevisionMark, ReadsBackAsWritten) {
  using model::Kind;
  for (const model::Mark& mark :
       {model::Mark{Kind::saved, {}, {}}, model::Mark{Kind::reverted, {}, {}},
        model::Mark{Kind::deleted, {}, {}}, model::Mark{Kind::handEdit, {}, {}},
        model::Mark{Kind::renamed, "Old", "New"}}) {
    auto read = model::ParseMark(model::FormatMark(mark));
    ASSERT_TRUE(read) << model::FormatMark(mark);
    EXPECT_EQ(*read, mark);
  }
  EXPECT_EQ(model::FormatMark({Kind::handEdit, {}, {}}), "hand_edit");
  EXPECT_EQ(model::FormatMark({Kind::renamed, "a", "B"}), "renamed a B");
  for (std::string_view bad : {"", "save", "renamed", "renamed Old", "renamed Old New x",
                               "renamed O.d New", "saved extra", "Saved"})
    EXPECT_FALSE(model::ParseMark(bad)) << bad;
}

TEST(RevisionMark, DeltasAreSigned) {
  EXPECT_EQ(model::FormatDelta(120), "+120");
  EXPECT_EQ(model::FormatDelta(-4), "-4");
  EXPECT_EQ(model::FormatDelta(0), "+0");
}

}  // namespace
