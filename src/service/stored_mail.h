// A contact message as the outbox keeps it: every field of Mail, byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "service/contact_mail.h"

namespace service {

// m's fields, each as its name, a space, its length in bytes, LF, the bytes and LF, after a
// first line naming the format.
std::string storedForm(const Mail& m);

// The Mail that storedForm wrote as text, or why text is none.
platform::Result<Mail> parseStoredMail(std::string_view text);

}  // namespace service
