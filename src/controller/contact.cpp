#include "controller/contact.h"

#include <unistd.h>

#include "controller/access.h"
#include "controller/refusals.h"
#include "controller/render.h"
#include "platform/file.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;
using platform::Error;

Task<void> postContactHandler(ResponseWriter& w, Request& r) {
  // A page elsewhere must not make its readers' browsers mail the owner.
  if (refusedAsCrossSite(w, r)) co_return;
  if (checkError(co_await http::parseForm(r), w)) co_return;
  service::Mail m = parseContactForm(r);
  Error sent = co_await service::Send(m);
  if (!sent.ok()) {
    http::error(w, "502 message could not be delivered", 502);
    co_return;
  }
  // One write, so concurrent echo lines never interleave. The mail went out, so a console that
  // can't take the echo changes nothing for the visitor.
  static_cast<void>(
      platform::writeAll(STDOUT_FILENO, "{" + m.from + " " + m.message + "}\n", "standard output"));
  renderTemplate(w, "contact_sent", nullptr, sectionsFor(checkAccess(r), false));
}

service::Mail parseContactForm(const Request& r) {
  const http::Values none;
  const http::Values& fields = r.postForm ? *r.postForm : none;
  return service::Mail{http::firstValue(fields, "email").value_or(""),
                       http::firstValue(fields, "message").value_or("")};
}

}  // namespace controller
