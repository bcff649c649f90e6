/*
 * Serves the recent changes twice over, as an HTML page and as an Atom feed. Both handlers first
 * check that their template exists, then await the page changes and the upload changes in turn,
 * answering with an error if either read fails. The same row builders fill the lists change and
 * file_change for both, so a value added to a row reaches page and feed alike.
 */
#include "controller/routes/changes.h"

#include "controller/policy/access.h"
#include "controller/render/base_url.h"
#include "controller/render/kinds.h"
#include "controller/render/render.h"
#include "model/history.h"
#include "platform/blocking.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;
namespace bhttp = boost::beast::http;
using platform::templates::Row;

namespace {

// Holds its full file name because it is joined directly to the templates folder; getTmplName
// would append ".html".
constexpr std::string_view feedTemplate = "changes.atom";

// Makes one row per change, in the order given. A change of 120 bytes without a logged delta is
// given a delta of 120.
std::vector<Row> changeRows(const std::vector<model::Change>& changes) {
  std::vector<Row> rows;
  for (const auto& change : changes) {
    Row row{{{"title", change.title},
             {"id", change.id},
             {"time", model::FormatTime(change.time)},
             {"bytes", std::to_string(change.bytes)}},
            {},
            {}};
    // A line from before deltas were logged: the change against nothing known.
    addKind(row, change.mark, change.delta.value_or(static_cast<std::int64_t>(change.bytes)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The rows of the uploads and deletes: name, id, time, bytes, and the section "uploaded" or
// "deleted".
std::vector<platform::templates::Row> fileChangeRows(
    const std::vector<model::UploadChange>& changes) {
  std::vector<platform::templates::Row> rows;
  for (const auto& change : changes)
    rows.push_back({{{"name", change.name},
                     {"id", change.id},
                     {"time", model::FormatTime(change.time)},
                     {"bytes", std::to_string(change.bytes)}},
                    {change.deleted ? "deleted" : "uploaded"},
                    {}});
  return rows;
}

// Reads the upload changes on the upload store's own pool while the coroutine waits. The lambda
// refers to the store inside s, so s must outlive the wait.
Task<platform::Result<std::vector<model::UploadChange>>> recentFileChanges(const Services& s) {
  const model::UploadStore& uploads = s.uploads;
  co_return co_await platform::runBlocking(
      uploads.pool(), [&uploads] { return uploads.recentChanges(recentChangeCount); });
}

}  // namespace

Task<Response> changesHandler(const Services& s, Request& r) {
  // Only the exact path is the page; "/changes/x" gets 404.
  if (r.path != "/changes/") co_return http::notFound();
  if (auto off = refuseIfOff(s.site, "changes.html")) co_return *off;
  auto changes = co_await s.pages.recentChangesAsync(recentChangeCount);
  if (!changes) co_return serverError(changes.error());
  auto files = co_await recentFileChanges(s);
  if (!files) co_return serverError(files.error());
  platform::templates::Sections sections = sectionsFor(checkAccess(s.site, r), true);
  // Lets the template tell whether there are file rows to show.
  if (!files->empty()) sections.push_back("files_changed");
  co_return renderPage(s.site, "changes", {}, sections, 200,
                       {{"change", changeRows(*changes)}, {"file_change", fileChangeRows(*files)}});
}

Task<Response> feedHandler(const Services& s, Request& r) {
  if (auto off = refuseIfOff(s.site, feedTemplate)) co_return *off;
  auto changes = co_await s.pages.recentChangesAsync(recentChangeCount);
  if (!changes) co_return serverError(changes.error());
  auto files = co_await recentFileChanges(s);
  if (!files) co_return serverError(files.error());
  // A feed without changes was last updated now, as far as a reader can tell.
  model::Time updated = changes->empty() ? std::chrono::system_clock::now() : changes->front().time;
  // Takes the front entry of each list as its newest. With a page change at 10:00 and an upload at
  // 11:00, updated becomes 11:00. Without page changes the upload's time replaces the current
  // time, even though it is earlier.
  if (!files->empty() && (changes->empty() || files->front().time > updated))
    updated = files->front().time;
  // The feed is rendered alone as XML, without the base layout or the modifiers renderPage
  // supplies.
  auto feed = platform::templates::renderXml(
      s.site.templatesDir() + std::string(feedTemplate),
      {{"base_url", baseUrl(s.site, r)}, {"updated", model::FormatTime(updated)}},
      sectionsFor(checkAccess(s.site, r), false),
      {{"change", changeRows(*changes)}, {"file_change", fileChangeRows(*files)}});
  if (!feed) co_return serverError(feed.error());
  Response res{.status = 200, .header = {}, .body = std::move(*feed)};
  res.header.set(bhttp::field::content_type, "application/atom+xml; charset=utf-8");
  co_return res;
}

}  // namespace controller
