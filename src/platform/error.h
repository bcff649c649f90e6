// Error: the outcome of an operation that can fail. An empty text means success; otherwise the
// text says what failed, in the form replies and log lines show it. Both Error and Result must
// be looked at: a call site tests them right after the call.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  // A failure because what was asked for is not there (no such file), as opposed to there but
  // unusable right now.
  static Error notFound(std::string text) {
    Error err(std::move(text));
    err.notFound_ = true;
    return err;
  }
  // A failure because the disk is full, or so nearly full that its rest is kept in reserve.
  static Error noSpace(std::string text) {
    Error err(std::move(text));
    err.noSpace_ = true;
    return err;
  }
  // A failure that trying again won't mend: the other side refused for good.
  static Error permanent(std::string text) {
    Error err(std::move(text));
    err.permanent_ = true;
    return err;
  }

  // True when the operation succeeded.
  bool ok() const { return text_.empty(); }
  // True when this value carries a failure, so that `if (Error err = f()) return err;` reads
  // "if it failed".
  explicit operator bool() const { return !ok(); }
  const std::string& text() const { return text_; }
  bool isNotFound() const { return notFound_; }
  bool isNoSpace() const { return noSpace_; }
  bool isPermanent() const { return permanent_; }

 private:
  std::string text_;
  bool notFound_ = false;
  bool noSpace_ = false;
  bool permanent_ = false;
};

// A value or the reason there is none.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

// The system's reason for errnum in lower case, e.g. "no such file or directory".
std::string reasonText(int errnum);

// "op path: reason", e.g. "open data/Home.txt: no such file or directory"; an error for a file
// or directory that does not exist is a notFound one, one for a full disk or quota a noSpace one.
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace platform
