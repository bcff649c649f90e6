/*
 * Checks how a contact form's mail is turned into a message to send, and how it is stored and read
 * back. The first test composes a message from each case and reads its header fields back through
 * headerField, which undoes folding, so that expected values can be written on one line. It covers
 * what a visitor types: line breaks, lists of addresses and odd hosts must not add header fields
 * or reach Reply-To. The second test sends mails through storedForm and parseStoredMail and
 * compares every field, then checks that damaged forms are refused.
 */
#include "service/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/stored_mail.h"

namespace {

using service::Mail;

// The header field name of message, unfolded, or "" when there is none.
std::string headerField(const std::string& message, const std::string& name) {
  // Keeps the line break that ends the last field, so that the loop below finds an end for every
  // field.
  std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
  std::size_t at = header.starts_with(name + ": ") ? 0 : header.find("\r\n" + name + ": ");
  if (at == header.npos) return "";
  // The first field has no line break before it; any other match starts with one, hence two more
  // bytes to skip.
  std::size_t start = at == 0 ? name.size() + 2 : at + name.size() + 4;
  std::string value;
  for (std::size_t end; (end = header.find("\r\n", start)) != header.npos; start = end + 2) {
    value += header.substr(start, end - start);
    // A line that starts with a space or tab continues the field. After the last line, end + 2
    // equals the header's size, where std::string gives a NUL, so the loop stops there.
    if (header[end + 2] != ' ' && header[end + 2] != '\t') break;
  }
  return value;
}

TEST(ContactMessage, HeaderFieldsComeFromTheFormOnlyWhereTheyAreValid) {
  struct Case {
    const char* name;
    Mail mail;
    bool eightBit;
    std::string replyTo, subject, encoding;
  };
  const std::string longLine(1000, 'x');
  // The subject takes at most eight words and 60 bytes of the message, with " ..." for what is
  // left out. 59 "a"s, a space and "bbbb" would make 64 bytes, so the second word goes; a first
  // word of 70 bytes is cut to 60.
  const std::vector<Case> cases = {
      {"address and host",
       {"ann@example.org", "Hi there", "Example.org:8080", 1, "<i@d>"},
       true,
       "ann@example.org",
       "Contact form on example.org: Hi there",
       "8bit"},
      {"no address: typed text in the subject, line breaks as spaces",
       {"ann\r\nBcc: x@example.net", "Hi", "example.org", 1, "<i@d>"},
       true,
       "",
       "Contact form on example.org, from ann  Bcc: x@example.net: Hi",
       "8bit"},
      {"a host that is no host name",
       {"", "Hi", "evil\r\nBcc: x", 1, "<i@d>"},
       true,
       "",
       "Contact form: Hi",
       "8bit"},
      {"the first eight words",
       {"a@b.example", "one two\r\nthree four five six seven eight nine", "", 1, "<i@d>"},
       true,
       "a@b.example",
       "Contact form: one two three four five six seven eight ...",
       "8bit"},
      {"no 8BITMIME",
       {"a@b.example", "Hi", "", 1, "<i@d>"},
       false,
       "a@b.example",
       "Contact form: Hi",
       "quoted-printable"},
      {"a line too long for a mail",
       {"a@b.example", longLine, "", 1, "<i@d>"},
       true,
       "a@b.example",
       "Contact form: " + std::string(60, 'x') + " ...",
       "quoted-printable"},
      {"a word longer than the subject's words may be",
       {"a@b.example", std::string(70, 'z') + " two", "", 1, "<i@d>"},
       true,
       "a@b.example",
       "Contact form: " + std::string(60, 'z') + " ...",
       "8bit"},
      {"a word that crosses the subject's bytes",
       {"a@b.example", std::string(59, 'a') + " bbbb", "", 1, "<i@d>"},
       true,
       "a@b.example",
       "Contact form: " + std::string(59, 'a') + " ...",
       "8bit"},
      {"a list is no address",
       {"a@b.example, c@d.example", "", "", 1, "<i@d>"},
       true,
       "",
       "Contact form, from a@b.example, c@d.example",
       "8bit"},
  };
  for (const Case& c : cases) {
    std::string message = service::composeMessage(c.mail, "owner@example.test", c.eightBit);
    EXPECT_EQ(headerField(message, "Reply-To"), c.replyTo) << c.name;
    EXPECT_EQ(headerField(message, "Content-Transfer-Encoding"), c.encoding) << c.name;
    EXPECT_EQ(headerField(message, "From"), "owner@example.test") << c.name;
    EXPECT_EQ(headerField(message, "Message-ID"), "<i@d>") << c.name;
    EXPECT_EQ(headerField(message, "Subject"), c.subject) << c.name;
    // No line of the header is longer than a mail line may be.
    std::string header = message.substr(0, message.find("\r\n\r\n"));
    for (std::size_t start = 0, end; start < header.size(); start = end + 2) {
      // The header was cut before its last line break, so the final line ends at the header's
      // size.
      end = std::min(header.find("\r\n", start), header.size());
      EXPECT_LE(end - start, 998u) << c.name;
    }
  }
}

TEST(StoredMail, KeepsEveryFieldByteForByte) {
  const std::vector<Mail> mails = {
      {"", "", "", 0, ""},
      {"ann@example.org", "Hi\r\nthere\n.\r\n", "example.org:8080", 1766633000, "<a@b>"},
      {"from 5 with\nnewline", std::string("nul\0and\xff", 8), "h", -1, "x 3\n"},
  };
  for (const Mail& m : mails) {
    platform::Result<Mail> back = service::parseStoredMail(service::storedForm(m));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->from, m.from);
    EXPECT_EQ(back->message, m.message);
    EXPECT_EQ(back->site, m.site);
    EXPECT_EQ(back->date, m.date);
    EXPECT_EQ(back->messageId, m.messageId);
  }
  // The form must be taken whole: nothing, a byte too few, a byte too many and another first line,
  // 15 bytes long, all fail.
  std::string whole = service::storedForm(mails[1]);
  for (const std::string& bad : {std::string(), whole.substr(0, whole.size() - 1), whole + "x",
                                 "brindle mail 2\n" + whole.substr(15)}) {
    EXPECT_FALSE(service::parseStoredMail(bad)) << bad;
  }
}

}  // namespace
