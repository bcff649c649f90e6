#include "controller/history.h"

#include <algorithm>
#include <optional>

#include "controller/access.h"
#include "controller/refusals.h"
#include "controller/render.h"
#include "model/history.h"
#include "model/page.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"
#include "platform/line_diff.h"

namespace controller {
namespace http = platform::http;
using platform::Error;
using platform::templates::Data;

namespace {

// The value of name in r's query string, when it is there and not empty (a bad escape is no
// value).
std::optional<std::string> givenValue(const Request& r, std::string_view name) {
  auto value = http::queryValue(r, name);
  if (!value || value->empty()) return std::nullopt;
  return std::move(*value);
}

// Answers for a failure to read a revision: 404 when there is no such one, 500 otherwise.
void answerUnreadable(ResponseWriter& w, const Error& err) {
  if (err.isNotFound())
    http::error(w, "404 page not found", 404);
  else
    checkError(err, w);
}

Task<void> showRevision(const Services& s, ResponseWriter& w, const Access& a,
                        const std::string& title, const std::string& id) {
  if (refusedAsOff(s.site, w, "revision.html")) co_return;
  auto revision = co_await s.pages.FindRevisionAsync(title, id);
  if (!revision) co_return answerUnreadable(w, revision.error());
  auto text = co_await s.pages.LoadRevisionAsync(title, id);
  if (!text) co_return answerUnreadable(w, text.error());
  renderPage(
      s.site, w, "revision",
      {{"title", title}, {"id", id}, {"time", model::FormatTime(revision->time)}, {"body", *text}},
      sectionsFor(a, true));
}

}  // namespace

Task<void> historyHandler(const Services& s, ResponseWriter& w, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (auto rev = givenValue(r, "rev")) {
    co_await showRevision(s, w, a, title, *rev);
    co_return;
  }
  if (refusedAsOff(s.site, w, "history.html")) co_return;
  auto revisions = co_await s.pages.HistoryAsync(title);
  if (!revisions) {
    checkError(revisions.error(), w);
    co_return;
  }
  if (revisions->empty()) {
    auto page = model::LoadPage(s.site, title);
    if (!page) {
      answerUnreadable(w, page.error());
      co_return;
    }
  }
  std::vector<Data> rows;
  for (const auto& revision : *revisions)
    rows.push_back({{"id", revision.id},
                    {"time", model::FormatTime(revision.time)},
                    {"bytes", std::to_string(revision.bytes)}});
  renderPage(s.site, w, "history", {{"title", title}}, sectionsFor(a, true), 200,
             {{"revision", std::move(rows)}});
}

Task<void> diffHandler(const Services& s, ResponseWriter& w, Request& r, std::string title) {
  if (refusedAsOff(s.site, w, "diff.html")) co_return;
  auto revisions = co_await s.pages.HistoryAsync(title);
  if (!revisions) {
    checkError(revisions.error(), w);
    co_return;
  }
  // Newest first: the one before a revision is the next in the list.
  auto position = [&](const std::string& id) {
    return std::ranges::find(*revisions, id, &model::Revision::id);
  };
  auto toValue = givenValue(r, "to");
  auto to = toValue ? position(*toValue) : revisions->begin();
  if (to == revisions->end()) {
    http::error(w, "404 page not found", 404);
    co_return;
  }
  std::string from;  // empty: the first revision, diffed against no text
  if (auto fromValue = givenValue(r, "from")) {
    if (position(*fromValue) == revisions->end()) {
      http::error(w, "404 page not found", 404);
      co_return;
    }
    from = *fromValue;
  } else if (to + 1 != revisions->end()) {
    from = (to + 1)->id;
  }
  // A diff of long texts takes a while, which would stall the other connections of the loop.
  auto diffed = co_await s.pages.DiffRevisionsAsync(title, from, to->id);
  if (!diffed) {
    answerUnreadable(w, diffed.error());
    co_return;
  }
  std::vector<Data> lines;
  for (auto& line : *diffed)
    lines.push_back({{"kind", std::string(platform::kindName(line.kind))}, {"text", line.text}});
  // "compared" shows the revision diffed against, "first" says there was none.
  auto sections = sectionsFor(checkAccess(s.site, r), true);
  sections.emplace_back(from.empty() ? "first" : "compared");
  renderPage(s.site, w, "diff", {{"title", title}, {"from", from}, {"to", to->id}}, sections, 200,
             {{"line", std::move(lines)}});
}

Task<void> revertHandler(const Services& s, ResponseWriter& w, Request& r, std::string title) {
  Access a = checkAccess(s.site, r);
  if (refusedWrite(s.site, w, r, a)) co_return;
  auto rev = co_await http::formValue(r, "rev");
  if (!rev) {
    checkError(rev.error(), w);
    co_return;
  }
  auto text = co_await s.pages.LoadRevisionAsync(title, *rev);
  if (!text) {
    answerUnreadable(w, text.error());
    co_return;
  }
  model::Page p = model::NewPage(title, std::move(*text));
  // The old text is saved as a new revision, exactly as a save stores it.
  Error saved = co_await s.pages.SaveAsync(p);
  if (checkError(saved, w)) co_return;
  s.index.afterSave();
  http::redirect(w, r, "/view/" + title, 302);
}

}  // namespace controller
