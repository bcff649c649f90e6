// Error: the outcome of an operation that can fail. An empty text means success; otherwise the
// text says what failed, in the form replies and log lines show it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // True when this value carries a failure.
  explicit operator bool() const { return !text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A value or the reason there is none.
template <typename T>
using Result = std::expected<T, Error>;

// The system's reason for errnum in lower case, e.g. "no such file or directory".
std::string reasonText(int errnum);

// "op path: reason", e.g. "open data/Home.txt: no such file or directory".
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace platform
