// A contact message as a mail, from what a visitor sends: the input's first line is the address
// typed, its second the request's Host, the rest the message; its first byte says whether the
// relay takes 8BITMIME. Properties: the header holds exactly the server's own fields, in their
// order, each line a mail line (CR LF, at most 998 bytes, no other CR or LF, no NUL), so nothing
// typed becomes a header field; a Reply-To is there only for a valid address; the body after the
// blank line is the message byte for byte when it goes out as 8bit; and the outbox's form of
// the message gives every field back.
#include <string>
#include <string_view>
#include <vector>

#include "platform/smtp/mime.h"
#include "property.h"
#include "service/message.h"
#include "service/stored_mail.h"

// GMime 3.2's address parser loses a few hundred bytes on some malformed lists ("a @b<c.d>");
// that is the library's to mend, and bounded here by the address's length. The fast unwinder
// stops in glib's allocator, so its frames name glib rather than GMime; only GMime uses glib
// here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgmime-3.0.so\nleak:libglib-2.0.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  bool eightBit = input.byte() % 2 == 1;
  service::Mail m;
  m.from = input.line();
  m.site = input.line();
  m.message = input.rest();
  m.date = 1'750'000'000;
  m.messageId = "<id@example.org>";
  std::string mail = service::composeMessage(m, "owner@example.test", eightBit);

  std::size_t blank = mail.find("\r\n\r\n");
  fuzz::require(blank != std::string::npos, "the header ends in a blank line");
  std::string_view header(mail.data(), blank + 2);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < header.size();) {
    std::size_t end = header.find("\r\n", start);
    std::string_view line = header.substr(start, end - start);
    fuzz::require(line.size() <= 998, "a header line is a mail line");
    fuzz::require(line.find_first_of(std::string_view("\r\n\0", 3)) == line.npos,
                  "no CR, LF or NUL inside a header line");
    fuzz::require(!line.empty(), "no blank line inside the header");
    if (line.front() != ' ' && line.front() != '\t')
      names.emplace_back(line.substr(0, line.find(':')));
    start = end + 2;
  }
  bool replyTo = platform::mime::mailbox(m.from).has_value();
  std::vector<std::string> expected = {"From", "To"};
  if (replyTo) expected.push_back("Reply-To");
  for (const char* name : {"Subject", "Date", "Message-ID", "MIME-Version", "Content-Type",
                           "Content-Transfer-Encoding"})
    expected.push_back(name);
  fuzz::require(names == expected, "the header holds exactly the server's fields");
  if (header.find("\r\nContent-Transfer-Encoding: 8bit\r\n") != header.npos)
    fuzz::require(mail.substr(blank + 4) == m.message, "an 8bit body is the message");

  platform::Result<service::Mail> back = service::parseStoredMail(service::storedForm(m));
  fuzz::require(back && back->from == m.from && back->message == m.message &&
                    back->site == m.site && back->date == m.date && back->messageId == m.messageId,
                "the outbox's form gives every field back");
  return 0;
}
