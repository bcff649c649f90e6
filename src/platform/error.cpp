#include "platform/error.h"

#include <cctype>
#include <cstring>

namespace platform {

std::string reasonText(int errnum) {
  std::string reason = std::strerror(errnum);
  for (char& c : reason) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return reason;
}

Error systemError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reasonText(errnum);
  return Error(std::move(text));
}

}  // namespace platform
