#include "service/mail.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "platform/blocking.h"
#include "platform/disk_space.h"
#include "platform/fs/file.h"
#include "platform/http/host.h"
#include "platform/log.h"
#include "platform/smtp/mime.h"
#include "service/message.h"
#include "service/stored_mail.h"

namespace service {

using platform::Error;
using platform::Task;
namespace asio = platform::asio;
namespace smtp = platform::smtp;
using Clock = model::OutboxClock;

namespace {

// The relay ("host:port") and the owner's mailbox, compiled in.
constexpr std::string_view smtpServer = BRINDLE_SMTP_SERVER;
constexpr std::string_view hostMail = BRINDLE_HOST_MAIL;

constexpr std::chrono::seconds longestRetryDelay = std::chrono::hours(1);

// err as a failure worth trying again: a refusal of the greeting, EHLO or MAIL is the relay's
// setting or state, not this message's, and may well change.
Error transient(const Error& err) { return Error(err.text()); }

// The session after the greeting. The owner's mailbox is both sender and recipient; the
// visitor's address is only the Reply-To. Once the relay has taken the data the message is
// delivered: a QUIT that fails after that is logged, and the message is not sent again.
Task<Error> converse(smtp::Client& client, const std::string& mailbox, const Mail& m) {
  if (Error err = co_await client.hello("localhost")) co_return transient(err);
  if (Error err = co_await client.mail(mailbox)) co_return transient(err);
  if (Error err = co_await client.rcpt(mailbox)) co_return err;
  std::string text = composeMessage(m, mailbox, client.hasExtension("8BITMIME"));
  if (Error err = co_await client.data(std::move(text))) co_return err;
  if (Error err = co_await client.quit()) platform::log::print(err.text());
  co_return Error();
}

// Gives m the date and Message-ID it keeps through every attempt.
void stamp(Mail& m) {
  if (m.date == 0) m.date = std::time(nullptr);
  if (m.messageId.empty()) {
    std::string domain = platform::http::hostName(m.site);
    if (domain.empty()) domain = platform::http::hostName(hostMail.substr(hostMail.rfind('@') + 1));
    m.messageId = platform::mime::messageId(domain.empty() ? "localhost" : domain);
  }
}

// One write, so concurrent echo lines never interleave. The mail went out, so a console that
// can't take the echo changes nothing.
void echo(const Mail& m) {
  static_cast<void>(
      platform::writeAll(STDOUT_FILENO, "{" + m.from + " " + m.message + "}\n", "standard output"));
}

// After a delivery: the message leaves the outbox, then is echoed; a removal that fails is
// logged, and the message may then go out once more.
void delivered(model::OutboxClaim& claim, const Mail& m) {
  if (Error err = claim.remove()) platform::log::print(err.text());
  echo(m);
}

// "1h", "2m" or "90s".
std::string formatDelay(std::chrono::seconds delay) {
  if (delay.count() % 3600 == 0) return std::to_string(delay.count() / 3600) + "h";
  if (delay.count() % 60 == 0) return std::to_string(delay.count() / 60) + "m";
  return std::to_string(delay.count()) + "s";
}

// After a failed attempt: the message goes back to wait for the next one, and the log says so,
// and why.
void putBack(model::OutboxClaim& claim, const Error& why) {
  std::chrono::seconds delay = retryDelay(claim.attempts() + 1);
  platform::log::print("mail: kept " + claim.id() + ", next attempt in " + formatDelay(delay) +
                       ": " + why.text());
  if (Error err = claim.release(Clock::now() + delay)) platform::log::print(err.text());
}

}  // namespace

void Mailer::attemptFailed(model::OutboxClaim& claim, const Error& why) {
  if (!why.isPermanent()) return putBack(claim, why);
  std::string failed = site_.failedMailDir();
  platform::log::print("mail: refused " + claim.id() + ", moved to " + failed + ": " + why.text());
  if (Error err = claim.moveToFailed(failed)) platform::log::print(err.text());
}

Outcome Mailer::keep(const Mail& m, const std::string& client,
                     std::optional<model::OutboxClaim>& claim) {
  platform::MutexLock lock(keeping_);
  if (!model::OutboxHasRoom(site_, model::OutboxCaps{}, client)) return Outcome::full;
  Error room = platform::checkRoomToGrow(site_.dataDir());
  if (room.ok()) {
    platform::Result<model::OutboxClaim> put = model::PutInOutbox(site_, storedForm(m), client);
    if (put) {
      claim.emplace(std::move(*put));
      return Outcome::kept;
    }
    room = put.error();
  }
  platform::log::print(room.text());
  return room.isNoSpace() ? Outcome::noSpace : Outcome::failed;
}

// One attempt at a message claimed from the outbox.
Task<void> Mailer::retry(model::OutboxClaim claim) {
  platform::Result<Mail> m = parseStoredMail(claim.content());
  if (!m) {
    putBack(claim, m.error());
    co_return;
  }
  if (Error err = co_await deliver(std::string(smtpServer), std::string(hostMail), *m)) {
    attemptFailed(claim, err);
    co_return;
  }
  delivered(claim, *m);
}

// Sends what is due, each message once a round, then sleeps until the next message is due, or
// until messages that others put back may be: a failed attempt elsewhere waits at least the
// first delay. A round is a second apart at least, so a message that can't be put back (a file
// system gone read-only) is not tried without pause.
// Runs on the pool, where the outbox's calls may wait on the disk.
Task<void> Mailer::retryLoop() {
  model::RemoveStaleOutboxFiles(site_);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::set<std::string> tried;
    while (std::optional<model::OutboxClaim> claim =
               model::ClaimDueMessage(site_, Clock::now(), tried)) {
      tried.insert(claim->id());
      co_await retry(std::move(*claim));
    }
    Clock::time_point now = Clock::now();
    Clock::time_point wake = now + firstRetryDelay();
    if (std::optional<Clock::time_point> due = model::NextDueMessage(site_))
      wake = std::clamp(*due, now + std::chrono::seconds(1), wake);
    timer.expires_after(wake - now);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

std::chrono::seconds firstRetryDelay() {
  static const std::chrono::seconds delay = [] {
    const char* text = std::getenv("BRINDLE_MAIL_RETRY_SECONDS");
    long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return seconds > 0 ? std::min(std::chrono::seconds(seconds), longestRetryDelay)
                       : std::chrono::seconds(std::chrono::minutes(1));
  }();
  return delay;
}

std::chrono::seconds retryDelay(int attempts) {
  std::chrono::seconds delay = firstRetryDelay();
  for (int i = 1; i < attempts && delay < longestRetryDelay; ++i) delay *= 2;
  return std::min(delay, longestRetryDelay);
}

Task<Outcome> Mailer::Send(Mail m, std::string client) {
  stamp(m);
  std::optional<model::OutboxClaim> claim;
  Outcome kept = co_await platform::runBlocking(pool_, [&] { return keep(m, client, claim); });
  if (kept == Outcome::full || kept == Outcome::noSpace) co_return kept;
  if (kept == Outcome::failed) {
    // Not kept, but the relay may still take it now.
    if (Error err = co_await deliver(std::string(smtpServer), std::string(hostMail), m)) {
      platform::log::print(err.text());
      co_return Outcome::failed;
    }
    echo(m);
    co_return Outcome::delivered;
  }
  if (Error err = co_await deliver(std::string(smtpServer), std::string(hostMail), m)) {
    co_await platform::runBlocking(pool_, [&] { attemptFailed(*claim, err); });
    co_return err.isPermanent() ? Outcome::failed : Outcome::kept;
  }
  co_await platform::runBlocking(pool_, [&] { delivered(*claim, m); });
  co_return Outcome::delivered;
}

void Mailer::startRetries() {
  asio::co_spawn(pool_, retryLoop(), [](const std::exception_ptr& failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      platform::log::fatal(std::string("outbox: ") + e.what());
    } catch (...) {
      platform::log::fatal("outbox: unknown exception");
    }
  });
}

Task<Error> deliver(std::string server, std::string mailbox, Mail m, smtp::Limits limits) {
  stamp(m);
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  platform::Result<smtp::Client> client =
      co_await smtp::Client::dial(executor, std::move(server), limits);
  if (!client) co_return transient(client.error());
  if (Error err = co_await converse(*client, mailbox, m)) {
    co_await client->close();
    co_return err;
  }
  co_return Error();
}

}  // namespace service
