// Helpers for the fuzz targets: checking a property, and reading the choices a target takes
// from the front of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>
#include <vector>

namespace fuzz {

// Stops the run when a property does not hold, saying which one, so that the fuzzer keeps the
// input as a finding.
inline void require(bool holds, std::string_view property,
                    std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%u: property broken: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(property.size()),
               property.data());
  std::abort();
}

// The input of one run, taken from the front.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 when the input has ended.
  unsigned char byte() {
    if (rest_.empty()) return 0;
    unsigned char b = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // Sizes to cut a stream into: a count byte (up to 16 sizes), then one byte per size, each a
  // size of 1 to 256 bytes. No sizes means one piece.
  std::vector<std::size_t> pieceSizes() {
    std::vector<std::size_t> sizes(byte() % 17);
    for (std::size_t& size : sizes) size = std::size_t{byte()} + 1;
    return sizes;
  }

  // The text up to the next line feed (which is taken but not returned), or all that is left.
  std::string_view line() {
    std::size_t lf = rest_.find('\n');
    std::string_view text = rest_.substr(0, lf);
    rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
    return text;
  }

  // What is left, the bytes the target parses.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// text cut into pieces of the given sizes, used in turn until text ends; one piece when there
// are no sizes.
inline std::vector<std::string_view> cut(std::string_view text,
                                         const std::vector<std::size_t>& sizes) {
  if (sizes.empty()) return {text};
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0, k = 0; at < text.size(); k = (k + 1) % sizes.size()) {
    pieces.push_back(text.substr(at, sizes[k]));
    at += pieces.back().size();
  }
  return pieces;
}

}  // namespace fuzz
