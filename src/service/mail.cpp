#include "service/mail.h"

#include <string_view>
#include <utility>

#include "platform/log.h"

namespace service {

using platform::Error;
using platform::Task;
namespace asio = platform::asio;
namespace smtp = platform::smtp;

namespace {

// The relay ("host:port") and the owner's mailbox, compiled in.
constexpr std::string_view smtpServer = BRINDLE_SMTP_SERVER;
constexpr std::string_view hostMail = BRINDLE_HOST_MAIL;

// The session after the greeting. The visitor's address is no part of the mail: the owner's
// mailbox is both sender and recipient, and the message goes out with no headers added.
Task<Error> converse(smtp::Client& client, const std::string& mailbox, const std::string& text) {
  if (Error err = co_await client.hello("localhost")) co_return err;
  if (Error err = co_await client.mail(mailbox)) co_return err;
  if (Error err = co_await client.rcpt(mailbox)) co_return err;
  if (Error err = co_await client.data(text)) co_return err;
  co_return co_await client.quit();
}

Error logged(Error err) {
  platform::log::print(err.text());
  return err;
}

}  // namespace

Task<Error> Send(Mail m) {
  co_return co_await deliver(std::string(smtpServer), std::string(hostMail), std::move(m));
}

Task<Error> deliver(std::string server, std::string mailbox, Mail m, smtp::Limits limits) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  platform::Result<smtp::Client> client =
      co_await smtp::Client::dial(executor, std::move(server), limits);
  if (!client) co_return logged(client.error());
  if (Error err = co_await converse(*client, mailbox, m.message)) {
    co_await client->close();
    co_return logged(err);
  }
  co_return Error();
}

}  // namespace service
