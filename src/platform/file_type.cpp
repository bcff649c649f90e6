#include "platform/file_type.h"

#include <fcntl.h>
#include <magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/fs/fd.h"

namespace platform {
namespace {

// libmagic reads at most this much of a file; every type an upload may be shows itself early.
constexpr std::size_t headBytes = 64 << 10;

// Compressed files are not opened up to look inside, so a small upload can't cost a large
// decompression.
constexpr int magicFlags = MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR;

// The compiled database, mapped once for the process and never unmapped: every thread's handle
// reads it.
struct Database {
  void* bytes = nullptr;
  std::size_t size = 0;
  std::string error;
};

// Maps the first compiled database on libmagic's own search path ("a.mgc" for each "a").
Database mapDatabase() {
  Database database;
  std::string_view paths = magic_getpath(nullptr, 0);
  while (!paths.empty()) {
    std::size_t colon = paths.find(':');
    std::string path(paths.substr(0, colon));
    paths = colon == std::string_view::npos ? std::string_view{} : paths.substr(colon + 1);
    path += ".mgc";
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_size <= 0) continue;
    // Private and writable, as libmagic maps it itself: it may swap the bytes of a database
    // built on a machine of the other byte order, in its own copy of the pages.
    void* bytes = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE, fd.get(), 0);
    if (bytes == MAP_FAILED) continue;
    database.bytes = bytes;
    database.size = static_cast<std::size_t>(st.st_size);
    return database;
  }
  database.error = "magic: no compiled database on " + std::string(magic_getpath(nullptr, 0));
  return database;
}

const Database& database() {
  // Deliberately never destroyed: threads may still look types up while the process ends.
  static const Database* const loaded = new Database(mapDatabase());
  return *loaded;
}

// One thread's libmagic handle: libmagic's handles are not safe to share between threads.
class Magic {
 public:
  Magic() {
    const Database& db = database();
    if (!db.error.empty()) {
      error_ = db.error;
      return;
    }
    cookie_ = magic_open(magicFlags);
    if (cookie_ == nullptr) {
      error_ = "magic: " + reasonText(errno);
      return;
    }
    void* buffers[] = {db.bytes};
    std::size_t sizes[] = {db.size};
    if (magic_load_buffers(cookie_, buffers, sizes, 1) != 0) error_ = lastError();
  }
  ~Magic() {
    if (cookie_ != nullptr) magic_close(cookie_);
  }
  Magic(const Magic&) = delete;
  Magic& operator=(const Magic&) = delete;

  Result<std::string> detect(std::string_view bytes) {
    if (!error_.empty()) return std::unexpected(Error(error_));
    const char* type = magic_buffer(cookie_, bytes.data(), std::min(bytes.size(), headBytes));
    if (type == nullptr) return std::unexpected(Error(lastError()));
    return std::string(type);
  }

 private:
  std::string lastError() const {
    const char* text = magic_error(cookie_);
    return "magic: " + std::string(text != nullptr ? text : "unknown failure");
  }

  magic_t cookie_ = nullptr;
  std::string error_;
};

struct UploadType {
  std::string_view extension;
  // What libmagic may find in such a file ("" for none, "text/*" for any text type).
  std::array<std::string_view, 2> contents;
};

// libmagic names a few formats more than one way, by their flavour.
constexpr std::array<UploadType, 12> uploadTypes{{
    {"avif", {"image/avif", ""}},
    {"gif", {"image/gif", ""}},
    {"jpeg", {"image/jpeg", ""}},
    {"jpg", {"image/jpeg", ""}},
    {"mp3", {"audio/mpeg", ""}},
    {"mp4", {"video/mp4", "audio/mp4"}},
    {"pdf", {"application/pdf", ""}},
    {"png", {"image/png", ""}},
    // Any text: it is served as plain text, and owners' notes often look like code or CSV.
    {"txt", {"text/*", "application/json"}},
    {"webm", {"video/webm", "audio/webm"}},
    {"webp", {"image/webp", ""}},
    {"zip", {"application/zip", ""}},
}};

// Documents a browser renders, with their scripts, whatever an upload is named.
constexpr std::array<std::string_view, 4> documentTypes{"text/html", "text/xml", "image/svg+xml",
                                                        "application/xhtml+xml"};

bool matches(std::string_view content, std::string_view detected) {
  if (content.ends_with("/*")) return detected.starts_with(content.substr(0, content.size() - 1));
  return !content.empty() && content == detected;
}

const UploadType* uploadType(std::string_view extension) {
  for (const UploadType& type : uploadTypes) {
    if (type.extension == extension) return &type;
  }
  return nullptr;
}

}  // namespace

Result<std::string> detectMimeType(std::string_view bytes) {
  thread_local Magic magic;
  return magic.detect(bytes);
}

Result<std::string> detectMimeTypeOfFile(int fd, std::string_view name) {
  std::string head(headBytes, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    ssize_t got = pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(systemError("read", name, errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  head.resize(filled);
  return detectMimeType(head);
}

bool isUploadExtension(std::string_view extension) { return uploadType(extension) != nullptr; }

Error checkUploadType(std::string_view extension, std::string_view detected) {
  const UploadType* type = uploadType(extension);
  std::string text;
  if (type == nullptr) {
    text.append(".").append(extension).append(" files are not accepted");
    return Error(std::move(text));
  }
  bool document =
      std::find(documentTypes.begin(), documentTypes.end(), detected) != documentTypes.end();
  for (std::string_view content : type->contents) {
    if (!document && matches(content, detected)) return Error();
  }
  text.append("the file holds ").append(detected).append(", not what .");
  text.append(extension).append(" names");
  return Error(std::move(text));
}

}  // namespace platform
