// Mail delivery: hands a contact message to the relay, addressed to the site owner's mailbox.
// Every message is kept in the outbox first and leaves it only once the relay has taken it, so
// a relay that is down or refuses loses nothing: the message is tried again later.
#pragma once

#include <chrono>
#include <string>

#include "platform/error.h"
#include "platform/smtp/smtp.h"
#include "service/contact_mail.h"

namespace service {

// What became of a submitted message.
enum class Outcome {
  delivered,  // the relay took it
  kept,       // the relay did not take it; it is in the outbox and will be tried again
  failed,     // the relay did not take it, and it could not be kept either, or it refused it
  full,       // not sent: the outbox holds as much as its caps allow, in all or from the client
  noSpace,    // not sent: the disk has no more than its reserve free
};

// Keeps m in the outbox, delivers it to hostMail through the relay at smtpServer, and echoes it
// on standard output once delivered. A failed attempt is logged and leaves m in the outbox; a
// permanent refusal (a 5xx to RCPT, DATA or the data) moves it to data/failed/. client is the
// sender's tag (model::OutboxClientTag), "" for one that counts only in the caps in all. With no
// room under the caps or the reserve, nothing is kept or sent.
platform::Task<Outcome> Send(Mail m, std::string client = "");

// Tries the messages the outbox holds in the background, on a thread of its own, from now on:
// those a failed attempt left, in this process or another on the same data/, and those a
// process that ended left behind. Each is echoed once delivered.
void StartRetries();

// The delay after a message's first failed attempt: BRINDLE_MAIL_RETRY_SECONDS from the
// environment when it is a positive number, else a minute. It doubles after each further
// failure, up to an hour.
std::chrono::seconds firstRetryDelay();

// The delay after a message's failed attempt number attempts (1 is the first).
std::chrono::seconds retryDelay(int attempts);

// One SMTP session: delivers m as a whole mail to mailbox through the relay at server, with the
// given time limits; on failure closes the connection and returns the error, for the caller
// to log. The relay's 250 after the data is the delivery: a failed QUIT after it is only logged.
platform::Task<platform::Error> deliver(std::string server, std::string mailbox, Mail m,
                                        platform::smtp::Limits limits = {});

}  // namespace service
