// Mail delivery: hands a contact message to the relay, addressed to the site owner's mailbox.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/smtp.h"

namespace service {

// A contact message: the visitor's address as typed, and the text that becomes the whole mail.
struct Mail {
  std::string from;
  std::string message;
};

// The relay ("host:port") and the owner's mailbox, compiled in.
inline constexpr std::string_view smtpServer = BRINDLE_SMTP_SERVER;
inline constexpr std::string_view hostMail = BRINDLE_HOST_MAIL;

// Delivers m.message to hostMail through the relay at smtpServer in one SMTP session; on failure
// logs the error's text, closes the connection and returns the error.
platform::Task<platform::Error> Send(Mail m);

// The same through the relay at server to mailbox, with the given time limits.
platform::Task<platform::Error> deliver(std::string server, std::string mailbox, Mail m,
                                        platform::smtp::Limits limits = {});

}  // namespace service
