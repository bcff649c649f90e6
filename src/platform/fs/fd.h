// FileDescriptor: the one owner of an open descriptor, closed when the owner goes. Every open(2)
// and socket(2) result is held by one, so no path can forget to close it.
#pragma once

#include <utility>

namespace platform {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes ownership of fd (a negative fd owns nothing).
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor from now on.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now; returns 0, or the errno of a failed close.
  int close();

 private:
  void reset() { static_cast<void>(close()); }
  int fd_ = -1;
};

}  // namespace platform
