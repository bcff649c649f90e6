/*
 * Ties a uniquely named folder's life to a TempDir, with whole-file writes and reads inside it for
 * the tests.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brindle-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has put the real name in place of the X's.
  path_ = pattern;
}

TempDir::~TempDir() {
  // Given an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
  auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::read(const std::string& relative) const {
  return readFileOrEmpty(path_ / relative);
}

std::string readFileOrEmpty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void removeFolderInUse(const std::filesystem::path& folder) {
  std::filesystem::path gone = folder;
  // "/tmp/a" becomes "/tmp/a.gone", a sibling, so the rename stays within one file system.
  gone += ".gone";
  std::filesystem::rename(folder, gone);
  std::error_code ignored;
  std::filesystem::remove_all(gone, ignored);
}

}  // namespace test_support
