// Mail header fields as RFC 5322 and RFC 2047 write them: address parsing, encoded words for
// text that is not ASCII, folding, dates and message ids, and quoted-printable bodies. GMime
// does the encoding, one call at a time in the process; this knows nothing of what the mail is
// about.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform::mime {

// The header form of text when it is exactly one mailbox ("ann@example.org", "Ann
// <ann@example.org>") whose address has a local part and a domain and is ASCII once the domain
// is written as IDNA; nothing otherwise (a bare name, a list, a line break, a stray byte, more
// than 256 bytes).
std::optional<std::string> mailbox(std::string_view text);

// The field "name: text" with text in encoded words where it is not ASCII, folded to lines
// under 78 characters where it has spaces, each line ending in CR LF. Line breaks and other
// control characters in text become spaces, and bytes that are not UTF-8 become U+FFFD.
std::string unstructuredField(std::string_view name, std::string_view text);

// The field "name: value" for a value already in header form (an address, a date, an id),
// ending in CR LF.
std::string field(std::string_view name, std::string_view value);

// t as a Date field's value in local time ("Fri, 25 Dec 2026 03:23:39 +0000").
std::string date(std::time_t t);

// A new, unique Message-ID value under domain, with its angle brackets.
std::string messageId(std::string_view domain);

// text encoded as quoted-printable, each line end of text (CR LF, a bare CR, a bare LF) a hard
// line break written as CR LF, lines no longer than 76 characters.
std::string quotedPrintable(std::string_view text);

}  // namespace platform::mime
