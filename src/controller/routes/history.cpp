#include "controller/routes/history.h"

#include <algorithm>
#include <optional>

#include "controller/policy/access.h"
#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "model/history.h"
#include "model/page.h"
#include "model/page_index.h"
#include "platform/blocking.h"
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
  return err.isNotFound() ? http::NotFound() : serverError(err);
}

Response showRevision(const Access& a, const std::string& title, const std::string& id) {
  if (auto off = refuseIfOff("revision.html")) return *off;
  auto revision = model::FindRevision(title, id);
  if (!revision) return unreadable(revision.error());
  auto text = model::LoadRevision(title, id);
  if (!text) return unreadable(text.error());
  return renderPage(
      "revision",
      {{"title", title}, {"id", id}, {"time", model::FormatTime(revision->time)}, {"body", *text}},
      sectionsFor(a, true));
}

// The list of title's revisions. Blocks on the disk.
Response showHistory(const Access& a, const std::string& title) {
  auto revisions = model::History(title);
  if (!revisions) return serverError(revisions.error());
  if (revisions->empty()) {
    auto page = model::LoadPage(title);
    if (!page) return unreadable(page.error());
  }
  std::vector<Data> rows;
  for (const auto& revision : *revisions)
    rows.push_back({{"id", revision.id},
                    {"time", model::FormatTime(revision.time)},
                    {"bytes", std::to_string(revision.bytes)}});
  return renderPage("history", {{"title", title}}, sectionsFor(a, true), 200,
                    {{"revision", std::move(rows)}});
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
Response showDiff(const std::string& title, const std::string& from, const std::string& to,
                  Sections sections) {
  auto toText = model::LoadRevision(title, to);
  if (!toText) return unreadable(toText.error());
  platform::Result<std::string> fromText = std::string();
  if (!from.empty()) fromText = model::LoadRevision(title, from);
  if (!fromText) return unreadable(fromText.error());
  platform::BoundedDiff diffed = platform::boundedDiff(*fromText, *toText);
  Data data{{"title", title}, {"from", from}, {"to", to}};
  summarise(diffed, data, sections);
  return renderPage("diff", data, sections, 200, {{"line", shownRows(diffed)}});
}

// The diff that r asks for of title's revisions, on a page with sections. Blocks on the disk.
Response diffPage(const Request& r, const std::string& title, Sections sections) {
  auto revisions = model::History(title);
  if (!revisions) return serverError(revisions.error());
  // Newest first: the one before a revision is the next in the list.
  auto position = [&](const std::string& id) {
    return std::ranges::find(*revisions, id, &model::Revision::id);
  };
  auto toValue = givenValue(r, "to");
  auto to = toValue ? position(*toValue) : revisions->begin();
  if (to == revisions->end()) return http::NotFound();
  std::string from;  // empty: the first revision, diffed against no text
  if (auto fromValue = givenValue(r, "from")) {
    if (position(*fromValue) == revisions->end()) return http::NotFound();
    from = *fromValue;
  } else if (to + 1 != revisions->end()) {
    from = (to + 1)->id;
  }
  // "compared" shows the revision diffed against, "first" says there was none.
  sections.emplace_back(from.empty() ? "first" : "compared");
  return showDiff(title, from, to->id, std::move(sections));
}

}  // namespace

Task<Response> historyHandler(Request& r, std::string title) {
  Access a = checkAccess(r);
  // A revision is read from the disk and a long history has many rows: both off the loop.
  if (auto rev = givenValue(r, "rev"))
    co_return co_await platform::runBlocking([&] { return showRevision(a, title, *rev); });
  if (auto off = refuseIfOff("history.html")) co_return *off;
  co_return co_await platform::runBlocking([&] { return showHistory(a, title); });
}

Task<Response> diffHandler(Request& r, std::string title) {
  if (auto off = refuseIfOff("diff.html")) co_return *off;
  // Reading the history and two long texts and diffing them takes a while, which would stall
  // the other connections of the loop.
  co_return co_await platform::runBlocking(
      [&, sections = sectionsFor(checkAccess(r), true)] { return diffPage(r, title, sections); });
}

Task<Response> revertHandler(Request& r, std::string title) {
  Access a = checkAccess(r);
  if (auto refused = refuseWrite(r, a)) co_return *refused;
  auto rev = co_await http::formValue(r, "rev");
  if (!rev) co_return serverError(rev.error());
  auto text = model::LoadRevision(title, *rev);
  if (!text) co_return unreadable(text.error());
  model::Page p = model::NewPage(title, std::move(*text));
  // The old text is saved as a new revision, exactly as a save stores it.
  Error saved = co_await platform::runBlocking([&p] { return model::Save(p); });
  if (auto failed = checkError(saved)) co_return *failed;
  model::IndexAfterSave();
  co_return http::redirect(r, "/view/" + title, 302);
}

}  // namespace controller
