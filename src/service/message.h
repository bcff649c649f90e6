// A contact message as a mail: the header fields and the visitor's text as the body.
#pragma once

#include <string>
#include <string_view>

#include "service/contact_mail.h"

namespace service {

// The mail for m, from and to mailbox, with CR LF line ends, before dot-stuffing. From and To
// are mailbox; Reply-To is m.from when that is a valid address; the Subject names the site when
// m.site is a valid host name, then m.from when it is typed but no address, then the message's
// first words, each part cut short and marked when it is long. The body is m.message byte for byte:
// sent as 8bit when eightBit (the relay takes 8BITMIME) and every line fits, else as
// quoted-printable. Nothing in m can add a header field.
std::string composeMessage(const Mail& m, std::string_view mailbox, bool eightBit);

}  // namespace service
