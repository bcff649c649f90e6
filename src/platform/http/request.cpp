/*
 * Hands out an in-memory body piecewise, advancing an offset until nothing is left.
 */
#include "platform/http/request.h"

#include <algorithm>

namespace platform::http {

Task<Result<std::size_t>> StringBodyReader::read(std::span<char> buf) {
  // Gives 0 once the data is used up, but also for an empty buf.
  std::size_t n = std::min(buf.size(), data_.size() - offset_);
  std::copy_n(data_.data() + offset_, n, buf.data());
  offset_ += n;
  co_return n;
}

}  // namespace platform::http
