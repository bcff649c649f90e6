#include "platform/diff/bounded_diff.h"

#include <dtl/dtl.hpp>

#include <deque>
#include <functional>
#include <utility>

namespace platform {
namespace {

using Kind = DiffLine::Kind;

std::string_view withoutCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);  // browsers send CR LF
  return line;
}

// The first line of text and the text after it.
std::pair<std::string_view, std::string_view> firstLine(std::string_view text) {
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return {withoutCr(text), {}};
  return {withoutCr(text.substr(0, end)), text.substr(end + 1)};
}

// The last line of text and the text before it. A last line without a line break counts.
std::pair<std::string_view, std::string_view> lastLine(std::string_view text) {
  std::string_view body = text;
  if (body.ends_with('\n')) body.remove_suffix(1);
  std::size_t lineBreak = body.rfind('\n');
  std::size_t start = lineBreak == std::string_view::npos ? 0 : lineBreak + 1;
  return {withoutCr(body.substr(start)), text.substr(0, start)};
}

std::size_t countLines(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += c == '\n';
  return count + (!text.empty() && !text.ends_with('\n'));
}

// A line as the edit script compares it: by its hash first, so that lines that differ rarely
// cost more than a number's comparison.
struct HashedLine {
  std::size_t hash;
  std::string_view text;
  bool operator==(const HashedLine& other) const {
    return hash == other.hash && text == other.text;
  }
};

std::vector<HashedLine> hashedLines(std::string_view text) {
  std::vector<HashedLine> lines;
  while (!text.empty()) {
    auto [line, rest] = firstLine(text);
    lines.push_back({std::hash<std::string_view>{}(line), line});
    text = rest;
  }
  return lines;
}

// Lays the lines out in hunks as they come, in order, holding no more than the lines shown and
// the context that may yet be.
class HunkBuilder {
 public:
  HunkBuilder(const DiffBounds& bounds, BoundedDiff& out) : bounds_(bounds), out_(out) {}

  void same(std::string_view line) {
    ++out_.same;
    ++fromPassed_;
    ++toPassed_;
    if (trailing_ > 0) {
      --trailing_;
      show(Kind::same, line);
      return;
    }
    ++gap_;
    context_.push_back(line);
    if (context_.size() > bounds_.contextLines) context_.pop_front();
  }

  void changed(Kind kind, std::string_view line) {
    ++(kind == Kind::added ? out_.added : out_.removed);
    if (full()) {
      ++out_.notShown;
    } else {
      // Lines in common that went by unshown part this change from the hunk before.
      if (out_.hunks.empty() || gap_ > context_.size())
        out_.hunks.push_back(DiffHunk{gap_ - context_.size(),
                                      fromPassed_ - context_.size() + 1,
                                      toPassed_ - context_.size() + 1,
                                      {}});
      for (std::string_view before : context_) show(Kind::same, before);
      show(kind, line);
    }
    context_.clear();
    gap_ = 0;
    trailing_ = bounds_.contextLines;
    ++(kind == Kind::added ? toPassed_ : fromPassed_);
  }

  // Every line of text, as kind.
  void allChanged(Kind kind, std::string_view text) {
    while (!text.empty()) {
      auto [line, rest] = firstLine(text);
      changed(kind, line);
      text = rest;
    }
  }

  // count lines in common end the texts, none of them shown.
  void sameToEnd(std::size_t count) {
    out_.same += count;
    gap_ += count;
  }

  void finish() { out_.unchangedAfter = out_.notShown == 0 ? gap_ : 0; }

 private:
  bool full() const { return shown_ >= bounds_.maxShownLines; }

  void show(Kind kind, std::string_view line) {
    if (full()) {
      if (kind != Kind::same) ++out_.notShown;
      return;
    }
    out_.hunks.back().lines.push_back({kind, line});
    ++shown_;
  }

  const DiffBounds& bounds_;
  BoundedDiff& out_;
  std::size_t fromPassed_ = 0, toPassed_ = 0;  // lines of each text gone by
  std::size_t trailing_ = 0;                   // lines in common yet to show after a change
  std::size_t gap_ = 0;                        // lines in common since the last one shown
  std::deque<std::string_view> context_;       // the last of them, at most contextLines
  std::size_t shown_ = 0;
};

}  // namespace

BoundedDiff boundedDiff(std::string_view from, std::string_view to, const DiffBounds& bounds) {
  BoundedDiff out;
  HunkBuilder hunks(bounds, out);
  // Lines both texts begin or end with are the same whatever lies between them.
  while (!from.empty() && !to.empty()) {
    auto [a, aRest] = firstLine(from);
    auto [b, bRest] = firstLine(to);
    if (a != b) break;
    hunks.same(a);
    from = aRest;
    to = bRest;
  }
  std::string_view tail = from;
  std::size_t tailLines = 0;
  while (!from.empty() && !to.empty()) {
    auto [a, aRest] = lastLine(from);
    auto [b, bRest] = lastLine(to);
    if (a != b) break;
    ++tailLines;
    from = aRest;
    to = bRest;
  }
  tail.remove_prefix(from.size());

  std::size_t fromLines = countLines(from), toLines = countLines(to);
  if (fromLines > 0 && toLines > 0 && fromLines + toLines > bounds.maxComparedLines) {
    out.tooLarge = true;
    out.removed = fromLines;
    out.added = toLines;
    out.same += tailLines;
    return out;
  }
  if (fromLines == 0 || toLines == 0) {
    // Nothing to compare: one side's lines all went or all came.
    hunks.allChanged(Kind::removed, from);
    hunks.allChanged(Kind::added, to);
  } else {
    dtl::Diff<HashedLine, std::vector<HashedLine>> diff(hashedLines(from), hashedLines(to));
    diff.compose();
    for (const auto& [line, info] : diff.getSes().getSequence()) {
      if (info.type == dtl::SES_COMMON)
        hunks.same(line.text);
      else
        hunks.changed(info.type == dtl::SES_ADD ? Kind::added : Kind::removed, line.text);
    }
  }

  std::size_t shownTail = 0;
  for (; shownTail < tailLines && shownTail < bounds.contextLines; ++shownTail) {
    auto [line, rest] = firstLine(tail);
    hunks.same(line);
    tail = rest;
  }
  hunks.sameToEnd(tailLines - shownTail);
  hunks.finish();
  return out;
}

}  // namespace platform
