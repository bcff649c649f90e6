#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/ascii.h"

namespace platform {

std::string reasonText(int errnum) {
  // The system looks its text up in a message catalogue on every call; a thread keeps the few
  // it has used (the locale is set once, at start-up).
  thread_local std::unordered_map<int, std::string> known;
  auto [at, added] = known.try_emplace(errnum);
  if (added) at->second = asciiLowerCase(std::strerror(errnum));
  return at->second;
}

Error systemError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reasonText(errnum);
  if (errnum == ENOENT || errnum == ENOTDIR) return Error::notFound(std::move(text));
  if (errnum == ENOSPC || errnum == EDQUOT) return Error::noSpace(std::move(text));
  return Error(std::move(text));
}

}  // namespace platform
