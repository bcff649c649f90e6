#include "service/message.h"

#include <optional>

#include "platform/http/host.h"
#include "platform/smtp/mime.h"

namespace service {
namespace {

namespace mime = platform::mime;

// Enough of the message for the owner to tell mails apart in a list.
constexpr std::size_t subjectWords = 8;
constexpr std::size_t subjectBytes = 60;
// As much of a typed text that is no address as the Subject keeps: the longest address there is.
constexpr std::size_t typedFromBytes = 256;
// The longest line a mail may carry, without its CR LF.
constexpr std::size_t maxLineBytes = 998;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The start of text, at most bytes long and not ending inside a UTF-8 character, with " ..."
// when that is not the whole text.
std::string cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // A character is at most four bytes: stepping back further would only eat invalid text.
  for (int back = 0; back < 3 && bytes > 0 && isContinuationByte(text[bytes]); ++back) --bytes;
  std::string_view start = text.substr(0, bytes);
  if (start.ends_with(' ')) start.remove_suffix(1);
  return std::string(start) + " ...";
}

// The first words of text, joined by single spaces, at most subjectBytes long, with " ..." when
// more follows; a word that would not fit is cut.
std::string firstWords(std::string_view text) {
  std::string words;
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i == text.size()) break;
    if (count == subjectWords || words.size() >= subjectBytes) return words + " ...";
    std::size_t end = i;
    while (end < text.size() && !isSpace(text[end])) ++end;
    if (!words.empty()) words += ' ';
    words += text.substr(i, end - i);
    if (words.size() > subjectBytes) return cut(words, subjectBytes);
    ++count;
    i = end;
  }
  return words;
}

std::string subject(const Mail& m, bool replyTo) {
  std::string text = "Contact form";
  if (std::string site = platform::http::hostName(m.site); !site.empty()) text += " on " + site;
  // What was typed as the address shows in the mail, here when it can't be the Reply-To (and
  // whole in the echo line).
  if (!replyTo && !m.from.empty()) text += ", from " + cut(m.from, typedFromBytes);
  if (std::string words = firstWords(m.message); !words.empty()) text += ": " + words;
  return text;
}

// Whether text can go out as 8bit: no NUL and no line longer than a mail line may be.
bool fitsEightBit(std::string_view text) {
  std::size_t line = 0;
  for (char c : text) {
    if (c == '\0') return false;
    line = c == '\r' || c == '\n' ? 0 : line + 1;
    if (line > maxLineBytes) return false;
  }
  return true;
}

}  // namespace

std::string composeMessage(const Mail& m, std::string_view mailbox, bool eightBit) {
  std::optional<std::string> replyTo = mime::mailbox(m.from);
  bool asEightBit = eightBit && fitsEightBit(m.message);
  std::string head = mime::field("From", mailbox) + mime::field("To", mailbox);
  if (replyTo) head += mime::field("Reply-To", *replyTo);
  head += mime::unstructuredField("Subject", subject(m, replyTo.has_value())) +
          mime::field("Date", mime::date(m.date)) + mime::field("Message-ID", m.messageId) +
          "MIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n"
          "Content-Transfer-Encoding: " +
          (asEightBit ? "8bit" : "quoted-printable") + "\r\n\r\n";
  return head + (asEightBit ? m.message : mime::quotedPrintable(m.message));
}

}  // namespace service
