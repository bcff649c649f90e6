#include "controller/contact.h"

#include "controller/access.h"
#include "controller/refusals.h"
#include "controller/render.h"
#include "platform/fs/path.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;

Task<void> postContactHandler(const Services& s, ResponseWriter& w, Request& r) {
  // A page elsewhere must not make its readers' browsers mail the owner.
  if (refusedAsCrossSite(s.site, w, r)) co_return;
  if (checkError(co_await http::parseForm(r), w)) co_return;
  service::Outcome outcome = co_await s.mailer.Send(parseContactForm(r));
  // The message is kept and will be sent later; a site with no page to say so answers as when
  // nothing could be done.
  bool sayKept = outcome == service::Outcome::kept &&
                 platform::pathExists(getTmplName(s.site, "contact_queued"));
  if (outcome == service::Outcome::delivered || sayKept) {
    const char* page = sayKept ? "contact_queued" : "contact_sent";
    renderPage(s.site, w, page, {}, sectionsFor(checkAccess(s.site, r), false),
               sayKept ? 202 : 200);
    co_return;
  }
  http::error(w, "502 message could not be delivered", 502);
}

service::Mail parseContactForm(const Request& r) {
  const http::Values none;
  const http::Values& fields = r.postForm ? *r.postForm : none;
  return service::Mail{http::firstValue(fields, "email").value_or(""),
                       http::firstValue(fields, "message").value_or(""),
                       std::string(r.header[platform::http::beast::http::field::host]), 0, ""};
}

}  // namespace controller
