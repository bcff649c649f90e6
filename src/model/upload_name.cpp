/*
 * Judges upload names and makes them out of what a client sent. The two are separate steps: a name
 * from CleanUploadName can still fail IsUploadName when its extension is missing or not one that
 * uploads may have.
 */
#include "model/upload_name.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/file_type.h"

namespace model {
namespace {

bool isNameByte(char c) { return platform::asciiIsAlnum(c) || c == '-' || c == '_'; }

}  // namespace

bool IsUploadName(std::string_view name) {
  std::size_t dot = name.find('.');
  // The first dot splits the name, so for "a.tar.gz" the extension tested is "tar.gz".
  if (dot == 0 || dot == std::string_view::npos || name.size() > maxUploadNameBytes) return false;
  std::string_view base = name.substr(0, dot);
  std::string_view extension = name.substr(dot + 1);
  return std::ranges::all_of(base, isNameByte) && platform::isUploadExtension(extension);
}

std::string_view UploadExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string CleanUploadName(std::string_view filename) {
  // Browsers on some systems send the whole path the file was chosen from.
  std::size_t slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  // Here the last dot counts: "a.tar.gz" becomes "a-tar.gz", and ".jpg" becomes "file.jpg".
  std::size_t dot = filename.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos) {
    for (char c : filename.substr(dot + 1))
      if (platform::asciiIsAlnum(c)) extension += platform::asciiLower(c);
    filename = filename.substr(0, dot);
  }
  std::string base;
  for (char c : filename) {
    if (isNameByte(c))
      base += c;
    else if (!base.empty() && base.back() != '-')
      base += '-';
  }
  while (!base.empty() && base.back() == '-') base.pop_back();
  if (base.empty()) base = "file";
  std::size_t suffix = extension.empty() ? 0 : extension.size() + 1;
  // With "jpg" the suffix takes 4 bytes and leaves 96 for the base. The cut may leave a "-" at the
  // end, so the base is trimmed once more.
  std::size_t room = suffix < maxUploadNameBytes ? maxUploadNameBytes - suffix : 1;
  base.resize(std::min(base.size(), room));
  while (base.size() > 1 && base.back() == '-') base.pop_back();
  return extension.empty() ? base : base + "." + extension;
}

}  // namespace model
