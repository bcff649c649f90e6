#include "controller/routes/contact.h"

#include "controller/policy/access.h"
#include "controller/policy/proxies.h"
#include "controller/policy/rate_limits.h"
#include "controller/policy/refusals.h"
#include "controller/render/render.h"
#include "model/outbox.h"
#include "platform/fs/path.h"
#include "platform/http/client.h"
#include "platform/http/form.h"
#include "platform/http/reply.h"

namespace controller {
namespace http = platform::http;

namespace {

// The wait a full outbox asks for: about the relay's first retry of the messages it holds.
constexpr std::chrono::seconds outboxFullWait = std::chrono::minutes(1);

// The tag the outbox counts r's message under; "" for the machine itself, which only the caps
// in all bound.
std::string senderTag(const model::Site& site, const Request& r) {
  std::string address = clientAddressOf(site, r);
  if (http::isLoopback(address)) return "";
  auto key = clientKey(address);
  if (!key) return "";
  return model::OutboxClientTag(
      std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
}

}  // namespace

Task<Response> contactHandler(const Services& s, Request& r) {
  co_return renderTemplate(s.site, "contact", nullptr, sectionsFor(checkAccess(s.site, r), false));
}

Task<Response> postContactHandler(const Services& s, Request& r) {
  // A page elsewhere must not make its readers' browsers mail the owner.
  if (auto crossSite = refuseCrossSite(s.site, r)) co_return *crossSite;
  if (auto failed = checkError(co_await http::parseForm(r))) co_return *failed;
  service::Mail m = parseContactForm(r);
  // A message that can't be taken now comes back on the form, as typed.
  auto typedBack = [&](std::string section, int status) {
    platform::templates::Sections sections = sectionsFor(checkAccess(s.site, r), false);
    sections.push_back(std::move(section));
    return renderPage(s.site, "contact", {{"email", m.from}, {"message", m.message}}, sections,
                      status);
  };
  if (auto wait = limitFor(s.site, s.limits, r, LimitedAction::contact)) {
    logRefusal(s.site, r, 429, "too many messages");
    co_return retryAfter(typedBack("slow_down", 429), *wait);
  }
  service::Outcome outcome = co_await s.mailer.Send(m, senderTag(s.site, r));
  if (outcome == service::Outcome::noSpace) {
    logRefusal(s.site, r, 507, "no room on the disk for the message");
    co_return typedBack("no_space", 507);
  }
  if (outcome == service::Outcome::full) {
    logRefusal(s.site, r, 503, "the outbox is full");
    co_return retryAfter(typedBack("try_later", 503), outboxFullWait);
  }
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
