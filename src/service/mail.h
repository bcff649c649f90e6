// Mail delivery: hands a contact message to the relay, addressed to the site owner's mailbox.
// Every message is kept in the outbox first and leaves it only once the relay has taken it, so
// a relay that is down or refuses loses nothing: the message is tried again later.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "model/outbox.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/mutex.h"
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

// The mail of one site: its outbox and the relay. The outbox's files are written and read on
// pool; the SMTP exchange is asynchronous.
class Mailer {
 public:
  Mailer(const model::Site& site, platform::asio::thread_pool& pool) : site_(site), pool_(pool) {}
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;

  // Keeps m in the outbox, delivers it to hostMail through the relay at smtpServer, and echoes
  // it on standard output once delivered. A failed attempt is logged and leaves m in the outbox;
  // a permanent refusal (a 5xx to RCPT, DATA or the data) moves it to Site::failedMailDir.
  // client is the sender's tag (model::OutboxClientTag), "" for one that counts only in the caps
  // in all. With no room under the caps or the disk's reserve, nothing is kept or sent.
  platform::Task<Outcome> Send(Mail m, std::string client = "");

  // Tries the messages the outbox holds in the background, on the pool, from now on until the
  // pool stops: those a failed attempt left, in this process or another on the same data/, and
  // those a process that ended left behind. Each is echoed once delivered.
  void startRetries();

 private:
  platform::Task<void> retry(model::OutboxClaim claim);
  platform::Task<void> retryLoop();
  // Keeps m under the caps and the disk's reserve: the claim, or why it was not kept (full,
  // noSpace, or failed, logged). Blocks on the disk.
  Outcome keep(const Mail& m, const std::string& client, std::optional<model::OutboxClaim>& claim)
      EXCLUDES(keeping_);
  // After a failed attempt: moved to failed when the relay refused the message for good, else
  // put back for the next attempt; logged either way.
  void attemptFailed(model::OutboxClaim& claim, const platform::Error& why);

  const model::Site& site_;
  platform::asio::thread_pool& pool_;
  // Held from the look at the caps to the write after it, so that the posts of this process
  // never take the outbox past them together.
  platform::Mutex keeping_;
};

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
