#include "controller/routes/history.h"

#include <algorithm>
#include <optional>

#include "controller/policy/access.h"
#include "controller/policy/refusals.h"
#include "controller/render/kinds.h"
#include "controller/render/redirects.h"
#include "controller/render/render.h"
#include "model/history.h"
#include "model/page.h"
#include "platform/diff/bounded_diff.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;
using platform::Error;
using platform::templates::Data;
using platform::templates::Row;
using platform::templates::Sections;

namespace {

// The value of name in r's query string, when it is there and not empty (a bad escape is no
// value).
std::optional<std::string> givenValue(const Request& r, std::string_view name) {
  auto value = http::queryValue(r, name);
  if (!value || value->empty()) return std::nullopt;
  return std::move(*value);
}

// The answer to a failure to read a revision: 404 when there is no such one, 500 otherwise.
Response unreadable(const Error& err) {
  return err.isNotFound() ? http::notFound() : serverError(err);
}

Task<Response> showRevision(const Services& s, const Access& a, const std::string& title,
                            const std::string& id) {
  if (auto off = refuseIfOff(s.site, "revision.html")) co_return *off;
  auto revision = co_await s.pages.findRevisionAsync(title, id);
  if (!revision) co_return unreadable(revision.error());
  auto text = co_await s.pages.loadRevisionAsync(title, id);
  if (!text) co_return unreadable(text.error());
  // A long text takes a while to render: off the loop.
  co_return co_await s.pages.runAsync([&] {
    return renderPage(s.site, "revision",
                      {{"title", title},
                       {"id", id},
                       {"time", model::FormatTime(revision->time)},
                       {"body", std::move(*text)}},
                      sectionsFor(a, true));
  });
}

// Values and sections of a diff's summary: counts of every line, and what was left out.
void summarise(const platform::BoundedDiff& d, Data& data, Sections& sections) {
  for (auto [name, count] : {std::pair{"same", d.same}, {"added", d.added}, {"removed", d.removed}})
    data.emplace_back(name, std::to_string(count));
  for (auto [name, count] :
       {std::pair{"not_shown", d.notShown}, {"unchanged_after", d.unchangedAfter}}) {
    data.emplace_back(name, std::to_string(count));
    if (count > 0) sections.emplace_back(name);
  }
  if (d.tooLarge) sections.emplace_back("too_large");
}

// The rows of the lines shown; the first line of each hunk carries the section "hunk" with
// where the hunk starts and the lines in common left out before it ("skipped" when any are).
std::vector<Row> shownRows(const platform::BoundedDiff& d) {
  std::vector<Row> rows;
  for (const platform::DiffHunk& hunk : d.hunks) {
    for (const platform::ShownLine& line : hunk.lines) {
      Row row{
          {{"kind", std::string(platform::kindName(line.kind))}, {"text", std::string(line.text)}},
          {},
          {}};
      if (&line == &hunk.lines.front()) {
        row.data.insert(row.data.end(), {{"from_line", std::to_string(hunk.fromLine)},
                                         {"to_line", std::to_string(hunk.toLine)},
                                         {"unchanged", std::to_string(hunk.unchangedBefore)}});
        row.sections.emplace_back("hunk");
        if (hunk.unchangedBefore > 0) row.sections.emplace_back("skipped");
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// The diff page of title from revision from (none when empty) to revision to. Blocks on the
// disk.
Response showDiff(const model::Site& site, const std::string& title, const std::string& from,
                  const std::string& to, Sections sections) {
  auto toText = model::LoadRevision(site, title, to);
  if (!toText) return unreadable(toText.error());
  platform::Result<std::string> fromText = std::string();
  if (!from.empty()) fromText = model::LoadRevision(site, title, from);
  if (!fromText) return unreadable(fromText.error());
  platform::BoundedDiff diffed = platform::boundedDiff(*fromText, *toText);
  Data data{{"title", title}, {"from", from}, {"to", to}};
  summarise(diffed, data, sections);
  return renderPage(site, "diff", data, sections, 200, {{"line", shownRows(diffed)}});
}

}  // namespace

Task<Response> historyHandler(const Services& s, Request& r, std::string title) {
  if (auto moved = redirectIfRenamed(s.site, r, "/history/", title)) co_return *moved;
  Access a = checkAccess(s.site, r);
  if (auto rev = givenValue(r, "rev")) co_return co_await showRevision(s, a, title, *rev);
  if (auto off = refuseIfOff(s.site, "history.html")) co_return *off;
  auto revisions = co_await s.pages.historyAsync(title);
  if (!revisions) co_return serverError(revisions.error());
  if (revisions->empty()) {
    auto page = model::LoadPage(s.site, title);
    if (!page) co_return unreadable(page.error());
  }
  std::vector<Row> rows;
  for (auto revision = revisions->begin(); revision != revisions->end(); ++revision) {
    Row row{{{"id", revision->id},
             {"time", model::FormatTime(revision->time)},
             {"bytes", std::to_string(revision->bytes)}},
            {},
            {}};
    // Newest first: the revision before is the next one.
    std::uint64_t before = revision + 1 == revisions->end() ? 0 : (revision + 1)->bytes;
    addKind(row, revision->mark,
            static_cast<std::int64_t>(revision->bytes) - static_cast<std::int64_t>(before));
    rows.push_back(std::move(row));
  }
  // A long history has many rows: rendered off the loop.
  co_return co_await s.pages.runAsync([&] {
    return renderPage(s.site, "history", {{"title", title}}, sectionsFor(a, true), 200,
                      {{"revision", std::move(rows)}});
  });
}

Task<Response> diffHandler(const Services& s, Request& r, std::string title) {
  if (auto off = refuseIfOff(s.site, "diff.html")) co_return *off;
  if (auto limited = refuseIfLimited(s.site, s.limits, r, LimitedAction::diff)) co_return *limited;
  auto revisions = co_await s.pages.historyAsync(title);
  if (!revisions) co_return serverError(revisions.error());
  // Newest first: the one before a revision is the next in the list.
  auto position = [&](const std::string& id) {
    return std::ranges::find(*revisions, id, &model::Revision::id);
  };
  auto toValue = givenValue(r, "to");
  auto to = toValue ? position(*toValue) : revisions->begin();
  if (to == revisions->end()) co_return http::notFound();
  std::string from;  // empty: the first revision, diffed against no text
  if (auto fromValue = givenValue(r, "from")) {
    if (position(*fromValue) == revisions->end()) co_return http::notFound();
    from = *fromValue;
  } else if (to + 1 != revisions->end()) {
    from = (to + 1)->id;
  }
  // "compared" shows the revision diffed against, "first" says there was none.
  auto sections = sectionsFor(checkAccess(s.site, r), true);
  sections.emplace_back(from.empty() ? "first" : "compared");
  // Reading two long texts and diffing them takes a while, which would stall the other
  // connections of the loop.
  co_return co_await s.pages.runAsync(
      [&] { return showDiff(s.site, title, from, to->id, std::move(sections)); });
}

Task<Response> revertHandler(const Services& s, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (auto refused = refuseWrite(s.site, r, a)) co_return *refused;
  if (auto limited = refuseIfLimited(s.site, s.limits, r, LimitedAction::revert))
    co_return *limited;
  auto rev = co_await http::formValue(r, "rev");
  if (!rev) co_return serverError(rev.error());
  auto text = co_await s.pages.loadRevisionAsync(title, *rev);
  if (!text) co_return unreadable(text.error());
  model::Page p = model::NewPage(title, std::move(*text));
  // The old text is saved as a new revision, exactly as a save stores it.
  // Named: gcc 12 frees a temporary in a co_await's expression twice.
  const model::Mark byRevert{model::Kind::reverted, {}, {}};
  Error saved = co_await s.pages.saveAsync(p, byRevert);
  if (auto failed = checkError(saved)) co_return *failed;
  s.index.afterSave();
  co_return http::redirect(r, "/view/" + title, 302);
}

}  // namespace controller
