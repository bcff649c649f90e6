/*
 * Takes uploaded files in, lists, serves and deletes them. An upload streams through a sink into a
 * temporary file of the store, is checked against its name, may be rewritten without its JPEG
 * location, and only then is put under that name. Requests below /files/ are told apart by their
 * path alone: empty is the owner's list, a /delete ending is a removal, anything else is a
 * download. Names are validated before they reach a store path, a header or a redirect. The slow
 * store steps run on the store's pool while the handler's coroutine waits, so their lambdas can
 * refer to its locals.
 */
#include "controller/routes/files.h"

#include <algorithm>

#include "controller/policy/access.h"
#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "model/history.h"
#include "model/upload_name.h"
#include "platform/blocking.h"
#include "platform/disk_space.h"
#include "platform/file_type.h"
#include "platform/fs/open_file.h"
#include "platform/http/content_type_table.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"
#include "platform/http/serve_file.h"
#include "platform/jpeg_location.h"

namespace controller {
namespace {

namespace http = platform::http;
namespace bhttp = boost::beast::http;
using platform::Error;
using platform::templates::Row;

constexpr std::string_view prefix = "/files/";
constexpr std::string_view deleteSuffix = "/delete";
constexpr std::string_view filesPage = "files.html";

// An upload can be replaced under its name, so a browser asks again after a few minutes; an
// older version never changes.
constexpr std::string_view currentCaching = "public, max-age=300";
constexpr std::string_view versionCaching = "public, max-age=31536000, immutable";
// Nothing served from /files/ may run: no script, no plugin, no form, not even its own styles.
constexpr std::string_view sandboxPolicy = "default-src 'none'; sandbox";

// Writes are gathered to this size: the parser hands a file over a few bytes at a time where its
// content holds line feeds.
constexpr std::size_t writeBytes = 64 << 10;
// A JPEG's metadata segments (the location among them) nearly always fit in this much of it.
constexpr std::size_t jpegHeadBytes = 256 << 10;

bool isGetOrHead(const Request& r) {
  return r.method() == bhttp::verb::get || r.method() == bhttp::verb::head;
}

// True for the types a browser shows without running anything: images, audio, video and PDF.
bool showsInline(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/") ||
         type == "application/pdf";
}

// The content of the form's "file" part, written to a new temporary file of the store as it
// arrives; other file parts pass unkept.
class UploadSink : public http::FilePartSink {
 public:
  // Keeps only a reference, so the store must outlive the sink.
  explicit UploadSink(const model::UploadStore& store) : store_(store) {}

  Error beginFile(std::string_view field, std::string_view filename) override {
    // The first part named "file" wins: once file_ is set, a second one is passed over like any
    // other field, and fileBytes and endFile drop its content.
    taking_ = field == "file" && !file_;
    if (!taking_) return Error();
    auto file = store_.startUpload();
    if (!file) return file.error();
    file_ = std::move(*file);
    filename_ = filename;
    return Error();
  }
  Error fileBytes(std::string_view bytes) override {
    if (!taking_) return Error();
    pending_.append(bytes);
    // The whole buffer goes out once it reaches the threshold, without being split: 65,530 bytes
    // pending plus 10 more make one write of 65,540.
    return pending_.size() >= writeBytes ? flush() : Error();
  }
  // Writes what is left below the threshold; without this the tail of nearly every file would be
  // missing. It must run before file() is used.
  Error endFile() override {
    if (!taking_) return Error();
    taking_ = false;
    return flush();
  }

  // The file part's temporary file; empty when the form sent none.
  std::optional<model::IncomingUpload>& file() { return file_; }
  const std::string& filename() const { return filename_; }

 private:
  // The buffer is emptied even when the write fails, so a failed write is reported once and not
  // tried again with the same bytes.
  Error flush() {
    if (!file_) return Error();
    Error error = file_->write(pending_);
    pending_.clear();
    return error;
  }

  const model::UploadStore& store_;
  std::optional<model::IncomingUpload> file_;
  std::string filename_;
  std::string pending_;
  bool taking_ = false;
};

// files.html for a refused upload, with why.
Response refusedPage(const model::Site& site, const Request& r, int status,
                     const std::string& why) {
  // The sections are fixed to those of a signed-in owner, so callers must have checked the
  // request's access first, as uploadHandler does.
  logRefusal(site, r, status, why);
  return renderPage(site, "files", {{"problem", why}}, {"owner_edited", "signed_in", "refused"},
                    status);
}

// The same JPEG without its location, in a new temporary file of the store, when the one in
// file names one; nothing when it names none. Its metadata is read from the first 256 KiB, or
// from the whole file when it runs longer.
platform::Result<std::optional<model::IncomingUpload>> withoutLocation(
    const model::UploadStore& store, const model::IncomingUpload& file) {
  const std::string& path = file.path();
  auto fd = platform::openToRead(path);
  if (!fd) return std::unexpected(fd.error());
  // The smaller of the two is taken in 64 bits before the cast, so a short file is asked for no
  // more bytes than it has.
  std::size_t headBytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(file.bytes(), jpegHeadBytes));
  auto head = platform::readAt(*fd, 0, headBytes, path);
  if (!head) return std::unexpected(head.error());
  auto location = platform::findJpegLocation(*head, true);
  // A second read helps only if the first left something out; when the head was already the whole
  // file, the failure stands and is returned below.
  if (!location && head->size() < file.bytes()) {  // metadata longer than usual: all of it
    head = platform::readAt(*fd, 0, static_cast<std::size_t>(file.bytes()), path);
    if (!head) return std::unexpected(head.error());
    location = platform::findJpegLocation(*head, true);
  }
  if (!location) return std::unexpected(location.error());
  // An empty optional is a success: the caller keeps the file it has.
  if (!location->present || location->strippedHead.empty()) return std::nullopt;
  auto stripped = store.startUpload();
  if (!stripped) return std::unexpected(stripped.error());
  if (Error error = stripped->write(location->strippedHead)) return std::unexpected(error);
  // The stripped head stands in for the first headLength bytes, so copying resumes just after them
  // in the original. With headLength 5,000 in a file of 200,000 bytes, pieces start at 5,000,
  // 70,536 and 136,072; the next start, 201,608, is past the end.
  for (std::uint64_t at = location->headLength; at < file.bytes(); at += writeBytes) {
    auto piece = platform::readAt(*fd, at, writeBytes, path);
    if (!piece) return std::unexpected(piece.error());
    if (Error error = stripped->write(*piece)) return std::unexpected(error);
  }
  return std::optional<model::IncomingUpload>(std::move(*stripped));
}

// The outcome of a check that could be carried out. A refusal travels here and becomes a 415 page,
// while an unexpected Error in its place becomes a server error. Both fields at their defaults
// mean the file is stored as sent.
struct Checked {
  std::string refused;  // why the file may not be stored (415), if it may not
  bool locationRemoved = false;
};

// Syncs file, checks its content against name's extension and takes a JPEG's location out; off
// the event loop, as all of it may wait on the disk.
platform::Result<Checked> checkUpload(const model::UploadStore& store, const std::string& name,
                                      model::IncomingUpload& file) {
  // Finishing comes first because the checks below open the file again by its path and must find
  // everything written to it.
  if (Error error = file.finish()) return std::unexpected(error);
  auto fd = platform::openToRead(file.path());
  if (!fd) return std::unexpected(fd.error());
  auto detected = platform::detectMimeTypeOfFile(fd->get(), file.path());
  if (!detected) return std::unexpected(detected.error());
  // The extension comes from the name it will be stored under, not from the name the browser sent.
  std::string extension(model::UploadExtension(name));
  if (Error wrong = platform::checkUploadType(extension, *detected))
    return Checked{wrong.text(), false};
  if (extension != "jpg" && extension != "jpeg") return Checked{};
  auto stripped = withoutLocation(store, file);
  if (!stripped) return Checked{stripped.error().text(), false};
  std::optional<model::IncomingUpload>& cleaned = *stripped;
  if (!cleaned) return Checked{};
  if (Error error = cleaned->finish()) return std::unexpected(error);
  // Replaces the caller's upload through the reference, so the later put stores the cleaned copy,
  // which has been finished just above.
  file = std::move(*cleaned);
  return Checked{"", true};
}

// The file row of files.html for upload.
Row fileRow(const model::Upload& upload) {
  std::vector<Row> revisions;
  for (const model::UploadVersion& version : upload.older)
    revisions.push_back({{{"id", version.id},
                          {"time", model::FormatTime(version.time)},
                          {"bytes", std::to_string(version.bytes)}},
                         {},
                         {}});
  Row row{{{"name", upload.name}, {"type", std::string(http::contentTypeForPath(upload.name))}},
          {},
          {}};
  // An upload with no current version has been deleted, but it keeps its row so that its older
  // versions stay listed.
  if (upload.current) {
    row.data.emplace_back("bytes", std::to_string(upload.current->bytes));
    row.data.emplace_back("time", model::FormatTime(upload.current->time));
    row.sections.push_back("current");
  } else {
    row.sections.push_back("deleted");
  }
  if (!revisions.empty()) row.lists.emplace_back("revision", std::move(revisions));
  return row;
}

Task<Response> listFiles(const Services& s, Request& r) {
  if (!isGetOrHead(r)) co_return refuseMethod(s.site, r, "GET, HEAD");
  if (auto off = refuseIfOff(s.site, filesPage)) co_return *off;
  Access a = checkAccess(s.site, r);
  // An error in finding out who the owner is must be answered before signedIn() is consulted, or
  // it would look like a visitor who has yet to sign in.
  if (auto failed = checkError(a.ownerError())) co_return *failed;
  if (!a.signedIn()) {
    logRefusal(s.site, r, 302, "sign in to see the uploads");
    co_return http::redirect(r, "/login/?next=/files/", 302);
  }
  auto uploads = s.uploads.list();
  if (!uploads) co_return serverError(uploads.error());
  std::vector<Row> rows;
  for (const model::Upload& upload : *uploads) rows.push_back(fileRow(upload));
  platform::templates::Sections sections = sectionsFor(a, true);
  platform::templates::Data data;
  auto stored = http::queryValue(r, "stored");
  // uploadHandler's redirect sets these values, but anyone can type them in the address, so the
  // name is shown only if it is a valid upload name, and location counts only along with it.
  if (stored && model::IsUploadName(*stored)) {
    sections.push_back("stored");
    data.emplace_back("stored", *stored);
    auto location = http::queryValue(r, "location");
    if (location && *location == "removed") sections.push_back("location_removed");
  }
  co_return renderPage(s.site, "files", data, sections, 200, {{"file", std::move(rows)}});
}

Task<Response> deleteFile(const Services& s, Request& r, std::string name) {
  Access a = checkAccess(s.site, r);
  if (auto refused = refuseWrite(s.site, r, a)) co_return *refused;
  const model::UploadStore& store = s.uploads;
  // The lambda borrows name, which is a by-value parameter and so lives in this coroutine's frame
  // until the removal is done.
  Error error =
      co_await platform::runBlocking(store.pool(), [&store, &name] { return store.remove(name); });
  if (error.isNotFound()) co_return http::notFound();
  if (error) co_return serverError(error);
  co_return http::redirect(r, std::string(prefix), 302);
}

Task<Response> serveUpload(const Services& s, Request& r, std::string name) {
  if (!isGetOrHead(r)) co_return refuseMethod(s.site, r, "GET, HEAD");
  const model::UploadStore& store = s.uploads;
  auto rev = http::queryValue(r, "rev");
  bool older = rev && !rev->empty();
  // The id is used as a file name below, so it has to pass this check before any path is opened.
  if (older && !model::IsRevisionId(*rev)) co_return http::notFound();
  // Older versions lie in a folder named after the upload, each in a file named by its revision
  // id; the current one lies in the store's folder under its own name.
  auto folder = http::openServedFolder(older ? store.historyFolder() + name : store.folder());
  if (!folder && folder.error().isNotFound()) co_return http::notFound();
  if (!folder) co_return serverError(folder.error());
  auto file = http::openServedFile(folder->get(), older ? *rev : name);
  if (!file && file.error().isNotFound()) co_return http::notFound();
  if (!file) co_return serverError(file.error());
  // Typed by the upload's name even for an older version, whose own file name is just an id.
  std::string_view type = http::contentTypeForPath(name);
  http::Fields header;
  header.set(bhttp::field::cache_control, older ? versionCaching : currentCaching);
  header.set("Content-Security-Policy", sandboxPolicy);
  // The name goes between the quotes unescaped, which relies on filesHandler having passed it
  // through IsUploadName.
  header.set(
      bhttp::field::content_disposition,
      std::string(showsInline(type) ? "inline" : "attachment") + "; filename=\"" + name + "\"");
  co_return http::serveFile(r, std::move(*file), type, std::move(header));
}

}  // namespace

Task<Response> filesHandler(const Services& s, Request& r) {
  // The path must start with the prefix: substr throws on one shorter than it.
  std::string_view rest = std::string_view(r.path).substr(prefix.size());
  // "/files/a.png/delete" leaves "a.png/delete" here, which becomes a deletion of "a.png".
  bool isDelete = rest.ends_with(deleteSuffix);
  if (isDelete) rest.remove_suffix(deleteSuffix.size());
  std::string name(rest);
  bool owners = rest.empty() || isDelete;
  // An open site has no owner's routes for uploads: they are off, as if they were never there.
  if (owners && !checkAccess(s.site, r).ownerEdited()) co_return http::notFound();
  // isDelete is tested again because "/files//delete" also leaves nothing in rest; that must go on
  // to the name check and not show the list.
  if (rest.empty() && !isDelete) co_return co_await listFiles(s, r);
  if (!model::IsUploadName(name)) co_return http::notFound();
  if (isDelete) co_return co_await deleteFile(s, r, std::move(name));
  co_return co_await serveUpload(s, r, std::move(name));
}

Task<Response> uploadHandler(const Services& s, Request& r) {
  if (r.path != "/upload/") co_return http::notFound();
  Access a = checkAccess(s.site, r);
  if (!a.ownerEdited()) co_return http::notFound();
  // Access, the site's settings and disk room are all settled before the body is parsed, so a
  // request refused on those grounds writes no temporary file.
  if (auto refused = refuseWrite(s.site, r, a)) co_return *refused;
  if (auto off = refuseIfOff(s.site, filesPage)) co_return *off;
  const model::UploadStore& store = s.uploads;
  if (Error full = platform::checkRoomToGrow(s.site.dataDir()))
    co_return full.isNoSpace() ? refusedPage(s.site, r, 507, full.text()) : serverError(full);

  UploadSink sink(store);
  Error parsed = co_await http::parseMultipartUpload(r, sink, r.limits.maxUploadBodyBytes);
  // The particular errors are picked out first, as the plain test of parsed below would answer
  // them all with 400. The shift gives whole MiB: 33,554,432 >> 20 is 32.
  if (http::isUploadTooLarge(parsed))
    co_return refusedPage(
        s.site, r, 413,
        "the upload is larger than " + std::to_string(r.limits.maxUploadBodyBytes >> 20) + " MiB");
  if (parsed.isNoSpace()) co_return refusedPage(s.site, r, 507, parsed.text());
  if (parsed) co_return http::error("400 " + parsed.text(), 400);
  std::optional<model::IncomingUpload>& file = sink.file();
  // A form sent with no file chosen can still carry an empty part with no file name. An empty file
  // that has a name gets past this test.
  if (!file || (file->bytes() == 0 && sink.filename().empty()))
    co_return refusedPage(s.site, r, 400, "choose a file to upload");

  std::string name;
  if (r.multipartForm) name = http::firstValue(*r.multipartForm, "name").value_or("");
  // Only the browser's file name is cleaned; a name typed in the form is taken as it is and must
  // be valid already.
  if (name.empty()) name = model::CleanUploadName(sink.filename());
  if (!model::IsUploadName(name)) {
    std::string_view extension = model::UploadExtension(name);
    // The extension is looked at first so that an unaccepted kind of file gets 415 and its own
    // message; what remains is a badly formed name, a 400.
    if (!platform::isUploadExtension(extension))
      co_return refusedPage(s.site, r, 415,
                            extension.empty()
                                ? "a file name needs an extension"
                                : "." + std::string(extension) + " files are not accepted");
    co_return refusedPage(s.site, r, 400,
                          "a file name has letters, digits, - and _, and one . before its "
                          "extension");
  }

  auto checked = co_await platform::runBlocking(
      store.pool(), [&store, &name, &file] { return checkUpload(store, name, *file); });
  if (!checked) co_return serverError(checked.error());
  if (!checked->refused.empty()) co_return refusedPage(s.site, r, 415, checked->refused);
  // Stored only after the check, and from the same variable, which by now may hold the copy
  // without the location.
  auto stored = co_await platform::runBlocking(
      store.pool(), [&store, &name, &file] { return store.put(name, *file); });
  if (!stored) co_return serverError(stored.error());
  std::string target = std::string(prefix) + "?stored=" + name;
  if (checked->locationRemoved) target += "&location=removed";
  co_return http::redirect(r, target, 302);
}

std::vector<Row> uploadRows(const model::UploadStore& store) {
  std::vector<Row> rows;
  auto uploads = store.list();
  // A list that can't be read gives no rows and no error, so the caller can't tell it from a store
  // without uploads.
  if (!uploads) return rows;
  for (const model::Upload& upload : *uploads) {
    // Deleted uploads are left out, since a link to one would find no current file.
    if (!upload.current) continue;
    std::string link = "(/files/" + upload.name + ")";
    bool image = http::contentTypeForPath(upload.name).starts_with("image/");
    rows.push_back(
        {{{"name", upload.name}, {"paste", (image ? "![" : "[") + upload.name + "]" + link}},
         {},
         {}});
  }
  return rows;
}

}  // namespace controller
