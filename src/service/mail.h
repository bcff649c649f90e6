// Mail delivery: hands a contact message to the relay, addressed to the site owner's mailbox.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/smtp.h"

namespace service {

// A contact message: the visitor's address as typed, and the text that becomes the whole mail.
struct Mail {
  std::string from;
  std::string message;
};

// Delivers m.message to the owner's mailbox through the relay, both compiled in, in one SMTP
// session; on failure logs the error's text, closes the connection and returns the error.
platform::Task<platform::Error> Send(Mail m);

// The same through the relay at server to mailbox, with the given time limits.
platform::Task<platform::Error> deliver(std::string server, std::string mailbox, Mail m,
                                        platform::smtp::Limits limits = {});

}  // namespace service
