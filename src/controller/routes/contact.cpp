#include "controller/routes/contact.h"

#include "controller/policy/access.h"
#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "platform/fs/path.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;

Task<Response> contactHandler(const Services& s, Request& r) {
  co_return renderTemplate(s.site, "contact", nullptr, sectionsFor(checkAccess(s.site, r), false));
}

Task<Response> postContactHandler(const Services& s, Request& r) {
  // A page elsewhere must not make its readers' browsers mail the owner.
  if (auto crossSite = refuseCrossSite(s.site, r)) co_return *crossSite;
  if (auto failed = checkError(co_await http::parseForm(r))) co_return *failed;
  service::Outcome outcome = co_await s.mailer.Send(parseContactForm(r));
  // The message is kept and will be sent later; a site with no page to say so answers as when
  // nothing could be done.
  bool sayKept = outcome == service::Outcome::kept &&
                 platform::pathExists(getTmplName(s.site, "contact_queued"));
  if (outcome == service::Outcome::delivered || sayKept) {
    const char* page = sayKept ? "contact_queued" : "contact_sent";
    co_return renderPage(s.site, page, {}, sectionsFor(checkAccess(s.site, r), false),
                         sayKept ? 202 : 200);
  }
  co_return http::error("502 message could not be delivered", 502);
}

service::Mail parseContactForm(const Request& r) {
  const http::Values none;
  const http::Values& fields = r.postForm ? *r.postForm : none;
  return service::Mail{http::firstValue(fields, "email").value_or(""),
                       http::firstValue(fields, "message").value_or(""),
                       std::string(r.header[platform::http::beast::http::field::host]), 0, ""};
}

}  // namespace controller
