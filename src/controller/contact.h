// The contact form's submission: the message goes to the owner by mail.
#pragma once

#include "controller/services.h"
#include "platform/http/handler.h"
#include "service/mail.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// /contact/post: mails the posted message to the owner, echoes it, and shows the confirmation.
Task<void> postContactHandler(const Services& s, ResponseWriter& w, Request& r);

// The contact message posted in the URL-encoded body (parsed beforehand): "email" and "message".
service::Mail parseContactForm(const Request& r);

}  // namespace controller
