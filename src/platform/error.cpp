#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include "platform/ascii.h"

namespace platform {

std::string reasonText(int errnum) { return asciiLowerCase(std::strerror(errnum)); }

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
