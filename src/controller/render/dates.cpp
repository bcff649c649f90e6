/*
 * Turns ISO time texts into the dates shown to readers. Both formats go through parseTime, which
 * checks the text strictly, and then share dayMonthYear. A text that fails the check is returned
 * escaped, since it may hold markup.
 */
#include "controller/render/dates.h"

#include <array>
#include <optional>

#include "platform/templates/templates.h"

namespace controller {
namespace {

constexpr std::array<std::string_view, 12> monthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  std::string_view hours;
  std::string_view minutes;
};

// Digits only, so a sign or a space gives nothing. There is no overflow check: callers pass at
// most four digits.
std::optional<int> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "YYYY-MM-DDTHH:MM", then seconds and a fraction if any, and "Z"; nothing for any other text.
std::optional<Date> parseTime(std::string_view time) {
  // The shortest text accepted, "2027-01-04T08:54Z", has 17 characters. The size is tested first,
  // which keeps the fixed indexes after it in bounds.
  if (time.size() < 17 || time[4] != '-' || time[7] != '-' || time[10] != 'T' || time[13] != ':' ||
      !time.ends_with('Z'))
    return std::nullopt;
  auto year = number(time.substr(0, 4));
  auto month = number(time.substr(5, 2));
  auto day = number(time.substr(8, 2));
  auto hours = number(time.substr(11, 2));
  auto minutes = number(time.substr(14, 2));
  if (!year || !month || !day || !hours || !minutes) return std::nullopt;
  // The month must be 1 to 12 here, because the callers index monthNames with month - 1.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hours > 23 || *minutes > 59)
    return std::nullopt;
  // Looks at what lies between the minutes and the final Z: nothing in a 17-character text,
  // ":00.000000000" in one of 30.
  for (char c : time.substr(16, time.size() - 17))
    if ((c < '0' || c > '9') && c != ':' && c != '.') return std::nullopt;
  // The hours and minutes are views into time, keeping their leading zeros, so a Date must not
  // outlive that text.
  return Date{*year, *month, *day, time.substr(11, 2), time.substr(14, 2)};
}

std::string dayMonthYear(const Date& date, std::string_view month) {
  return std::to_string(date.day) + " " + std::string(month) + " " + std::to_string(date.year);
}

}  // namespace

std::string longDate(std::string_view time) {
  auto date = parseTime(time);
  if (!date) return platform::templates::EscapeText(time);
  return dayMonthYear(*date, monthNames[date->month - 1]) + ", " + std::string(date->hours) + ":" +
         std::string(date->minutes) + " UTC";
}

std::string shortDate(std::string_view time) {
  auto date = parseTime(time);
  if (!date) return platform::templates::EscapeText(time);
  return dayMonthYear(*date, monthNames[date->month - 1].substr(0, 3));
}

void addDateModifiers() {
  // The static's initializer runs once, even when several threads make the first call together.
  [[maybe_unused]] static const bool added =
      (platform::templates::AddModifier("x-date"), platform::templates::AddModifier("x-date-short"),
       true);
}

}  // namespace controller
