// A contact message as every part of the mail code takes it, apart from delivery: composing,
// keeping in the outbox and sending all read this one value.
#pragma once

#include <ctime>
#include <string>

namespace service {

// A contact message: the visitor's address and the text as typed, the site it was posted to
// (the request's Host as sent), and, once kept, when that was and the Message-ID it goes out
// with, so that every attempt sends the same mail.
struct Mail {
  std::string from;
  std::string message;
  std::string site;
  std::time_t date = 0;
  std::string messageId;
};

}  // namespace service
