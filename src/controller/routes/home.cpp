#include "controller/routes/home.h"

#include "controller/policy/access.h"
#include "controller/render/render.h"
#include "model/page.h"

namespace controller {
namespace {

// The page whose text the home page may show.
constexpr std::string_view homeTitle = "Home";

}  // namespace

Task<Response> homeHandler(const Services& s, Request& r) {
  // A path no route takes: the site's 404 page when it has one, else the home page as ever.
  if (r.path != "/" && hasTemplate(s.site, "404.html"))
    co_return renderNotFound(s.site, {}, sectionsFor(checkAccess(s.site, r), true));
  co_return co_await homePage(s, r);
}

Task<Response> homePage(const Services& s, Request& r) {
  platform::templates::Sections sections = sectionsFor(checkAccess(s.site, r), true);
  auto home = model::LoadPage(s.site, std::string(homeTitle));
  if (!home && !home.error().isNotFound()) co_return serverError(home.error());
  platform::templates::Data data;
  if (home) {
    sections.emplace_back("home_page");
    data.emplace_back("home_text", std::move(home->body));
  } else {
    sections.emplace_back("no_home_page");
  }
  co_return renderPage(s.site, "home", data, sections);
}

}  // namespace controller
