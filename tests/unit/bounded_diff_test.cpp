/*
 * Tests boundedDiff in three ways: exact results on small texts, agreement with diffLines on
 * random texts, and peak memory on texts of up to 10 MiB. The small cases flatten a result into
 * one string with layout, so a single comparison covers hunks, context, counts and flags. The
 * random test uses bounds wide enough to leave nothing out, which lets the two diffs be compared
 * line for line. The memory test reads the process's own resident size around the call, so what
 * else the process allocates between the two readings counts against the limit.
 */
#include "platform/diff/bounded_diff.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "support/memory.h"

namespace {

using platform::BoundedDiff;
using platform::DiffBounds;
using platform::DiffLine;

constexpr std::size_t MiB = 1 << 20;

// A kind that is neither added nor removed gets the space, which makes it the mark of context
// lines.
char mark(DiffLine::Kind kind) {
  return kind == DiffLine::Kind::added ? '+' : kind == DiffLine::Kind::removed ? '-' : ' ';
}

// d as text: each hunk as "@-from+to ~unchangedBefore" and its lines marked, then the lines
// after and the counts.
std::string layout(const BoundedDiff& d) {
  std::string text;
  for (const auto& hunk : d.hunks) {
    text += "@-" + std::to_string(hunk.fromLine) + "+" + std::to_string(hunk.toLine) + " ~" +
            std::to_string(hunk.unchangedBefore) + "\n";
    for (const auto& line : hunk.lines) text += mark(line.kind) + std::string(line.text) + "\n";
  }
  // The counts cover the whole diff, not just what the hunks hold: five added lines under a cap of
  // two print "+5" and "!3". This last line ends without a line break, and so do the expected
  // strings.
  text += "~" + std::to_string(d.unchangedAfter) + " =" + std::to_string(d.same) + " +" +
          std::to_string(d.added) + " -" + std::to_string(d.removed) + " !" +
          std::to_string(d.notShown) + (d.tooLarge ? " too large" : "");
  return text;
}

// "1\n2\n...count\n".
std::string numbered(int first, int count) {
  // The second argument is how many lines, not the last number: numbered(6, 5) gives 6 to 10.
  std::string text;
  for (int n = first; n < first + count; ++n) text += std::to_string(n) + "\n";
  return text;
}

}  // namespace

TEST(BoundedDiff, HunksOfTheChangesWithTheirContext) {
  struct Case {
    std::string name, from, to;
    DiffBounds bounds;
    std::string layout;
  };
  // The bounds not named here keep their defaults, as they do in the cases that set just one or
  // two.
  const DiffBounds context1{.contextLines = 1};
  const std::vector<Case> cases = {
      {"the same texts", "a\nb\n", "a\nb\n", {}, "~2 =2 +0 -0 !0"},
      {"two empty texts", "", "", {}, "~0 =0 +0 -0 !0"},
      {"line breaks aside", "a\r\nb\r\nc", "a\nb\nc\n", {}, "~3 =3 +0 -0 !0"},
      {"the first text", "", "a\nb", {}, "@-1+1 ~0\n+a\n+b\n~0 =0 +2 -0 !0"},
      {"every line gone", "a\nb\n", "", {}, "@-1+1 ~0\n-a\n-b\n~0 =0 +0 -2 !0"},
      {"an empty line is a line", "\n", "", {}, "@-1+1 ~0\n-\n~0 =0 +0 -1 !0"},
      {"one line changed in ten, three lines around it",
       numbered(1, 10),
       numbered(1, 4) + "five\n" + numbered(6, 5),
       {},
       "@-2+2 ~1\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n~2 =9 +1 -1 !0"},
      {"a line added at the end", "a\nb\nc", "a\nb\nc\nd\n", context1,
       "@-3+3 ~2\n c\n+d\n~0 =3 +1 -0 !0"},
      {"changes far apart, two hunks", numbered(1, 9), "one\n" + numbered(2, 7) + "nine\n",
       context1, "@-1+1 ~0\n-1\n+one\n 2\n@-8+8 ~5\n 8\n-9\n+nine\n~0 =7 +2 -2 !0"},
      {"changes two context lines apart, one hunk", numbered(1, 4), "one\n2\n3\nfour\n", context1,
       "@-1+1 ~0\n-1\n+one\n 2\n 3\n-4\n+four\n~0 =2 +2 -2 !0"},
      {"changes in the middle, compared",
       "a\nb\nc\nd\ne\n",
       "a\nc\nB\nd\ne\n",
       {},
       "@-1+1 ~0\n a\n-b\n c\n+B\n d\n e\n~0 =4 +1 -1 !0"},
      {"past the lines shown, counted",
       "",
       numbered(1, 5),
       {.maxShownLines = 2},
       "@-1+1 ~0\n+1\n+2\n~0 =0 +5 -0 !3"},
      {"the cap takes context lines too",
       "a\nb\nc\n",
       "a\nb\nc\nd\ne\n",
       {.contextLines = 2, .maxShownLines = 3},
       "@-2+2 ~1\n b\n c\n+d\n~0 =3 +2 -0 !1"},
      {"too many lines between to compare",
       "s\n" + numbered(1, 3) + "e\n",
       "s\n" + numbered(4, 3) + "e\n",
       {.maxComparedLines = 5},
       "~0 =2 +3 -3 !0 too large"},
      {"one side's lines are never too many to show",
       "s\ne\n",
       "s\n" + numbered(4, 30) + "e\n",
       {.maxShownLines = 4, .maxComparedLines = 5},
       "@-1+1 ~0\n s\n+4\n+5\n+6\n~0 =2 +30 -0 !27"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layout(platform::boundedDiff(c.from, c.to, c.bounds)), c.layout) << c.name;
}

TEST(BoundedDiff, ShowsWhatTheWholeDiffShowsWhenNothingIsCapped) {
  // Texts of few distinct lines, so that they share much in any order.
  std::mt19937 random(7);
  // The fixed seed gives the same 500 pairs on each run. A text has 0 to 11 lines, and about one
  // in three gets a last line without a line break; "a\r" puts a CRLF line among the LF ones.
  auto text = [&random] {
    const std::vector<std::string> lines = {"a", "b", "c", "", "a\r"};
    std::string t;
    for (int n = random() % 12; n > 0; --n) t += lines[random() % lines.size()] + "\n";
    if (random() % 3 == 0) t += "end";
    return t;
  };
  // A text has at most 12 lines, so 1000 lines of context reach both its ends from any change.
  // That is why at most one hunk is expected below, and why it must hold the whole diff.
  const DiffBounds unbounded{.contextLines = 1000, .maxShownLines = 1000};
  for (int i = 0; i < 500; ++i) {
    std::string from = text(), to = text();
    std::string whole, bounded;
    for (const auto& line : platform::diffLines(from, to))
      whole += mark(line.kind) + line.text + "\n";
    BoundedDiff d = platform::boundedDiff(from, to, unbounded);
    ASSERT_LE(d.hunks.size(), 1u);
    for (const auto& hunk : d.hunks)
      for (const auto& line : hunk.lines)
        bounded += mark(line.kind) + std::string(line.text) + "\n";
    if (d.hunks.empty()) bounded = whole;  // the same texts: nothing to show
    EXPECT_EQ(bounded, whole) << "from:\n" << from << "\nto:\n" << to;
  }
}

TEST(BoundedDiff, HugeTextsCostLittleMemoryAtTheirPeak) {
  if (test_support::sanitized) GTEST_SKIP() << "memory is the sanitizer's in this build";
  const std::string emptyLines(MiB, '\n');
  std::string oneChanged = emptyLines;
  // The x goes in front of a line break, so it fills one empty line and adds none: MiB - 1 lines
  // stay the same, one is removed and one added.
  oneChanged.insert(MiB / 2, "x");
  std::string oneByteLines, otherOneByteLines;
  // Each line takes two bytes, so 5 Mi lines make 10 MiB a text.
  for (std::size_t i = 0; i < 5 * MiB; ++i) {
    oneByteLines += "a\n";
    otherOneByteLines += "b\n";
  }
  std::string oneByteChanged = oneByteLines;
  // Even offsets hold the letters and odd ones the line breaks. 4 * MiB is even, so one line
  // becomes "z" and the number of lines stays; an odd offset would join two lines.
  oneByteChanged[4 * MiB] = 'z';
  struct Case {
    std::string name;
    // References spare copies of the large texts. They must bind to named strings that outlive the
    // loop, which is why the empty text is the variable none and not a literal: a temporary would
    // be gone before the first case runs.
    const std::string &from, &to;
    std::size_t same, added, removed;
    bool tooLarge;
  };
  const std::string none;
  const std::vector<Case> cases = {
      {"1 MB of empty lines, one changed", emptyLines, oneChanged, MiB - 1, 1, 1, false},
      {"10 MB of one-byte lines, one changed", oneByteLines, oneByteChanged, 5 * MiB - 1, 1, 1,
       false},
      {"10 MB of one-byte lines, the first text", none, oneByteLines, 0, 5 * MiB, 0, false},
      {"10 MB of one-byte lines, every one changed", oneByteLines, otherOneByteLines, 0, 5 * MiB,
       5 * MiB, true},
  };
  const pid_t self = ::getpid();
  for (const auto& c : cases) {
    // The order matters: the reset drops the peak left by earlier cases and by building the texts,
    // then the current size is read, and the peak is read right after the call, before the checks
    // allocate anything.
    if (!test_support::resetPeak(self)) GTEST_SKIP() << "the peak can't be reset here";
    const std::size_t before = test_support::statusBytes(self, "VmRSS");
    BoundedDiff d = platform::boundedDiff(c.from, c.to);
    const std::size_t peak = test_support::statusBytes(self, "VmHWM");
    EXPECT_EQ(std::make_tuple(d.same, d.added, d.removed, d.tooLarge),
              std::make_tuple(c.same, c.added, c.removed, c.tooLarge))
        << c.name;
    std::size_t shown = 0;
    for (const auto& hunk : d.hunks) shown += hunk.lines.size();
    EXPECT_LE(shown, DiffBounds{}.maxShownLines) << c.name;
    // The sizes are unsigned, so a peak below the earlier reading would wrap to a huge number;
    // std::min turns that into 0. The message can subtract plainly, since it is built only on
    // failure, when peak is the larger.
    EXPECT_LT(peak - std::min(peak, before), 64 * MiB)
        << c.name << ": " << (peak - before) / MiB << " MiB more at the peak";
    std::cout << c.name << ": peak " << (peak - std::min(peak, before)) / 1024 << " KiB above\n";
  }
}
