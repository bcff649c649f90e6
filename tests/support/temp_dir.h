// A temporary directory that is removed with everything in it when the value goes away.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes content to the file at relative path, creating directories on the way.
  void write(const std::string& relative, const std::string& content) const;
  // The content of the file at relative path ("" when it can't be read).
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Deletes a folder a running server may be writing in: moved away in one step, then removed, so
// that a file the server adds meanwhile can't make the removal fail.
void removeFolderInUse(const std::filesystem::path& folder);

// The content of a file ("" when it can't be read).
std::string readFileOrEmpty(const std::filesystem::path& path);

}  // namespace test_support
