#include "platform/http/byte_range.h"

#include <limits>

#include "platform/ascii.h"
#include "platform/http/conditional.h"

namespace platform::http {
namespace {

constexpr std::uint64_t noNumber = std::numeric_limits<std::uint64_t>::max();

// The decimal number text holds in full, saturated at the largest value below noNumber (a
// position past any file's end acts as one); noNumber when text is empty or holds anything
// else.
std::uint64_t positionOf(std::string_view text) {
  if (text.empty()) return noNumber;
  constexpr std::uint64_t largest = noNumber - 1;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return noNumber;
    unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
  }
  return value;
}

}  // namespace

RangeAnswer evaluateRange(std::string_view range, std::uint64_t size) {
  range = trimOptionalWhitespace(range);
  constexpr std::string_view unit = "bytes=";
  if (range.size() < unit.size() || !asciiEqualFold(range.substr(0, unit.size()), unit)) return {};
  std::string_view rangeSet = trimOptionalWhitespace(range.substr(unit.size()));
  // Several ranges may be answered with the whole file, which spares a multipart body.
  if (rangeSet.find(',') != std::string_view::npos) return {};
  std::size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view firstText = trimOptionalWhitespace(rangeSet.substr(0, dash));
  std::string_view lastText = trimOptionalWhitespace(rangeSet.substr(dash + 1));

  if (firstText.empty()) {
    std::uint64_t suffix = positionOf(lastText);
    if (suffix == noNumber) return {};
    if (suffix == 0 || size == 0) return {RangeAnswer::unsatisfiable, {}};
    return {RangeAnswer::partial, {suffix >= size ? 0 : size - suffix, size - 1}};
  }
  std::uint64_t first = positionOf(firstText);
  if (first == noNumber) return {};
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    std::uint64_t asked = positionOf(lastText);
    if (asked == noNumber || asked < first) return {};
    last = std::min(last, asked);
  }
  if (first >= size) return {RangeAnswer::unsatisfiable, {}};
  return {RangeAnswer::partial, {first, last}};
}

bool ifRangeAllows(std::string_view ifRange, std::string_view etag, std::int64_t lastModified) {
  ifRange = trimOptionalWhitespace(ifRange);
  // An entity-tag starts with a quote or W/; anything else is taken for a date.
  if (ifRange.starts_with('"') || ifRange.starts_with("W/")) {
    return ifRange == etag && !etag.starts_with("W/");
  }
  auto date = parseHttpDate(ifRange);
  return date && *date == lastModified;
}

std::string contentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

std::string unsatisfiedContentRange(std::uint64_t size) {
  return "bytes */" + std::to_string(size);
}

}  // namespace platform::http
