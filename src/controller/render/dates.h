// The template modifiers x-date and x-date-short, for the ISO times the templates get
// ("2027-01-04T08:54:00.000000000Z"): {{time:x-date}} shows "4 January 2027, 08:54 UTC",
// {{time:x-date-short}} "4 Jan 2027". A value that is no such time is shown escaped, as it is.
#pragma once

#include <string>
#include <string_view>

namespace controller {

// time as "4 January 2027, 08:54 UTC".
std::string longDate(std::string_view time);

// time as "4 Jan 2027".
std::string shortDate(std::string_view time);

// Makes x-date and x-date-short known to the templates; only the first call does anything.
void addDateModifiers();

}  // namespace controller
