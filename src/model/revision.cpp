/*
 * Turns kinds, marks and byte changes into short texts, and reads kinds and marks back. One table
 * serves both directions, and ParseMark takes just the shapes FormatMark gives, so a rename
 * between valid titles survives the round trip.
 */
#include "model/revision.h"

#include <array>
#include <utility>

#include "model/title.h"

namespace model {
namespace {

// A kind without a row here would be written as "saved" and could not be found by name.
constexpr std::array<std::pair<Kind, std::string_view>, 5> kindNames{{
    {Kind::saved, "saved"},
    {Kind::reverted, "reverted"},
    {Kind::renamed, "renamed"},
    {Kind::deleted, "deleted"},
    {Kind::handEdit, "hand_edit"},
}};

}  // namespace

std::string_view KindName(Kind kind) {
  for (const auto& [k, name] : kindNames)
    if (k == kind) return name;
  return "saved";
}

std::optional<Kind> KindNamed(std::string_view name) {
  for (const auto& [k, n] : kindNames)
    if (n == name) return k;
  return std::nullopt;
}

std::string FormatMark(const Mark& mark) {
  std::string text(KindName(mark.kind));
  if (mark.kind == Kind::renamed) text += " " + mark.from + " " + mark.to;
  return text;
}

std::optional<Mark> ParseMark(std::string_view text) {
  std::size_t space = text.find(' ');
  auto kind = KindNamed(text.substr(0, space));
  if (!kind) return std::nullopt;
  if (*kind != Kind::renamed) {
    if (space != std::string_view::npos) return std::nullopt;
    return Mark{*kind, {}, {}};
  }
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view titles = text.substr(space + 1);
  std::size_t between = titles.find(' ');
  if (between == std::string_view::npos) return std::nullopt;
  std::string_view from = titles.substr(0, between);
  // Everything after the second space is taken as the new title, so "renamed A B C" gives "B C",
  // which IsTitle refuses.
  std::string_view to = titles.substr(between + 1);
  if (!IsTitle(from) || !IsTitle(to)) return std::nullopt;
  return Mark{Kind::renamed, std::string(from), std::string(to)};
}

std::string FormatDelta(std::int64_t delta) {
  // to_string writes the minus sign itself; zero gets a plus.
  return (delta < 0 ? "" : "+") + std::to_string(delta);
}

}  // namespace model
