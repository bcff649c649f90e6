// The contact page and its form's submission: the message goes to the owner by mail.
#pragma once

#include "controller/handler.h"
#include "controller/services.h"
#include "service/mail.h"

namespace controller {

// GET /contact/: the contact form.
Task<Response> contactHandler(const Services& s, Request& r);

// /contact/post: mails the posted message to the owner, echoes it, and shows the confirmation.
Task<Response> postContactHandler(const Services& s, Request& r);

// The contact message posted in the URL-encoded body (parsed beforehand): "email" and "message".
service::Mail parseContactForm(const Request& r);

}  // namespace controller
