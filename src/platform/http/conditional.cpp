/*
 * Makes a file's validators and decides, from a request's conditional headers, between the usual
 * answer, 304 and 412. The If-None-Match lines are joined and their tags walked against the ETag;
 * only without that field is If-Modified-Since parsed and compared with the modification time. A
 * date is tried against three layouts in turn, each with a fresh reader on the whole text, since a
 * failed attempt leaves its reader part-way. Times are whole seconds since the epoch, in UTC.
 */
#include "platform/http/conditional.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "platform/ascii.h"

namespace platform::http {
namespace {

namespace chrono = std::chrono;

// Indexed with Sunday as 0, as chrono's c_encoding counts. The names are string literals, so
// httpDate can hand their data() to snprintf as terminated strings.
constexpr std::array<std::string_view, 7> shortDays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads an HTTP-date's parts from the front of the text, each taking what it reads.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : rest_(text) {}

  // Takes expected from the front or, when it isn't there, leaves the text untouched, which lets
  // callers try alternatives.
  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }
  // One of names; false when none is next.
  template <std::size_t Count>
  bool oneOf(const std::array<std::string_view, Count>& names, int* index) {
    for (std::size_t i = 0; i < Count; ++i) {
      if (literal(names[i])) {
        *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // Exactly count digits.
  bool digits(std::size_t count, int* value) {
    if (rest_.size() < count) return false;
    *value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (rest_[i] < '0' || rest_[i] > '9') return false;
      *value = *value * 10 + (rest_[i] - '0');
    }
    // The text is shortened only once every digit has matched, so a failed call takes nothing,
    // though it has overwritten value. The asctime form relies on this to retry " 6" as a space
    // and one digit.
    rest_.remove_prefix(count);
    return true;
  }
  // "HH:MM:SS".
  bool timeOfDay(int* hour, int* minute, int* second) {
    // Second 60 is let through for a leap second and counts as the start of the next minute:
    // 23:59:60 gives 00:00:00 of the next day.
    return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") &&
           digits(2, second) && *hour < 24 && *minute < 60 && *second <= 60;
  }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::optional<std::int64_t> secondsSinceEpoch(int year, int month, int day, int hour, int minute,
                                              int second) {
  chrono::year_month_day date{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                              chrono::day{static_cast<unsigned>(day)}};
  // Turns away days the calendar lacks, such as 30 Feb or day 00, which the digit checks let
  // through.
  if (!date.ok()) return std::nullopt;
  auto days = chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

// The entity-tags of an If-None-Match list, one by one; "*" comes back as itself.
class EntityTagList {
 public:
  explicit EntityTagList(std::string_view list) : rest_(list) {}

  // The next member's opaque tag (quotes included, W/ left off) or "*"; false at the end or at
  // a member that is not an entity-tag, after which the rest can't be trusted to split right.
  bool next(std::string_view* tag) {
    while (!rest_.empty() &&
           (rest_.front() == ',' || rest_.front() == ' ' || rest_.front() == '\t')) {
      rest_.remove_prefix(1);
    }
    if (rest_.starts_with('*')) {
      *tag = rest_.substr(0, 1);
      rest_.remove_prefix(1);
      return true;
    }
    if (rest_.starts_with("W/")) rest_.remove_prefix(2);
    if (!rest_.starts_with('"')) return false;
    // The tag runs to its closing quote, so a comma inside doesn't split it: "a,b" is one tag.
    std::size_t close = rest_.find('"', 1);
    if (close == std::string_view::npos) return false;
    *tag = rest_.substr(0, close + 1);
    rest_.remove_prefix(close + 1);
    return true;
  }

 private:
  // The tags handed out are views into the caller's list, which must outlive them.
  std::string_view rest_;
};

std::string_view withoutWeakPrefix(std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  return etag;
}

// All the field lines of name joined by ", ", as one list; nothing when there are none.
std::optional<std::string> joinedField(const beast::http::fields& fields, beast::http::field name) {
  auto [begin, end] = fields.equal_range(name);
  // A field that is present but empty gives an empty string, not nothing, so it still keeps
  // If-Modified-Since from being looked at.
  if (begin == end) return std::nullopt;
  std::string joined;
  for (auto it = begin; it != end; ++it) {
    if (!joined.empty()) joined += ", ";
    joined += it->value();
  }
  return joined;
}

}  // namespace

std::string entityTag(const FileStamp& stamp) {
  // Three 64-bit values take at most 48 hex digits; with two dashes, two quotes and the terminator
  // that makes 53 characters, so nothing is cut off.
  char text[80];
  std::snprintf(
      text, sizeof text, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(stamp.inode),
      static_cast<unsigned long long>(stamp.size), static_cast<unsigned long long>(stamp.modified));
  return text;
}

std::string httpDate(std::int64_t secondsSinceEpoch) {
  chrono::sys_seconds time{chrono::seconds(secondsSinceEpoch)};
  // Rounds down, not toward zero, so times before the epoch work too: -1 is the day before it at
  // 23:59:59, not the epoch's day with a negative clock.
  chrono::sys_days day = chrono::floor<chrono::days>(time);
  chrono::year_month_day date{day};
  chrono::hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(
      text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
      shortDays[chrono::weekday{day}.c_encoding()].data(), static_cast<unsigned>(date.day()),
      months[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text, int nowYear) {
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    DateReader in(text);
    if (in.oneOf(shortDays, &weekday) && in.literal(", ") && in.digits(2, &day) &&
        in.literal(" ") && in.oneOf(months, &month) && in.literal(" ") && in.digits(4, &year) &&
        in.literal(" ") && in.timeOfDay(&hour, &minute, &second) && in.literal(" GMT") &&
        in.atEnd()) {
      return secondsSinceEpoch(year, month + 1, day, hour, minute, second);
    }
  }
  {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
    DateReader in(text);
    if (in.oneOf(longDays, &weekday) && in.literal(", ") && in.digits(2, &day) && in.literal("-") &&
        in.oneOf(months, &month) && in.literal("-") && in.digits(2, &year) && in.literal(" ") &&
        in.timeOfDay(&hour, &minute, &second) && in.literal(" GMT") && in.atEnd()) {
      // The year is first put in nowYear's century, then moved by 100 when it lies too far off.
      // With nowYear 2024, 94 becomes 2094, past 2074, so 1994, while 70 stays 2070. With nowYear
      // 2080, 10 becomes 2010, not above 2030, so 2110.
      year += nowYear - nowYear % 100;
      if (year > nowYear + 50) {
        year -= 100;
      } else if (year <= nowYear - 50) {
        year += 100;
      }
      return secondsSinceEpoch(year, month + 1, day, hour, minute, second);
    }
  }
  {
    // asctime: "Sun Nov  6 08:49:37 1994", a one-digit day after a space.
    DateReader in(text);
    if (in.oneOf(shortDays, &weekday) && in.literal(" ") && in.oneOf(months, &month) &&
        in.literal(" ") && (in.digits(2, &day) || (in.literal(" ") && in.digits(1, &day))) &&
        in.literal(" ") && in.timeOfDay(&hour, &minute, &second) && in.literal(" ") &&
        in.digits(4, &year) && in.atEnd()) {
      return secondsSinceEpoch(year, month + 1, day, hour, minute, second);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  chrono::year_month_day today{chrono::floor<chrono::days>(chrono::system_clock::now())};
  return parseHttpDate(text, static_cast<int>(today.year()));
}

bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag) {
  // Both sides lose their W/, so W/"x" and "x" are equal whichever of them is weak.
  std::string_view opaque = withoutWeakPrefix(etag);
  EntityTagList list(ifNoneMatch);
  std::string_view tag;
  while (list.next(&tag)) {
    if (tag == "*" || tag == opaque) return true;
  }
  return false;
}

Precondition evaluatePreconditions(beast::http::verb method, const beast::http::fields& request,
                                   std::string_view etag, std::int64_t lastModified) {
  bool safe = method == beast::http::verb::get || method == beast::http::verb::head;
  if (auto ifNoneMatch = joinedField(request, beast::http::field::if_none_match)) {
    // If-None-Match decides alone, even when no tag matches: If-Modified-Since counts whole
    // seconds and could still report a file changed twice within one second as unmodified.
    if (!noneMatchHits(*ifNoneMatch, etag)) return Precondition::proceed;
    return safe ? Precondition::notModified : Precondition::preconditionFailed;
  }
  // More than one If-Modified-Since line names no single date, so the field is ignored as an
  // invalid date is.
  if (!safe || request.count(beast::http::field::if_modified_since) != 1) {
    return Precondition::proceed;
  }
  auto since =
      parseHttpDate(trimOptionalWhitespace(request[beast::http::field::if_modified_since]));
  // Equal counts as unchanged, so a client that sends back the Last-Modified it was given gets a
  // 304.
  if (since && lastModified <= *since) return Precondition::notModified;
  return Precondition::proceed;
}

}  // namespace platform::http
