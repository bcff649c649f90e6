/*
 * Builds HTML from plain text in one pass, escaping the stretches between links and writing an
 * anchor for each link found.
 */
#include "controller/render/links.h"

#include "model/page_existence.h"
#include "model/page_links.h"
#include "platform/templates/templates.h"

namespace controller {

std::string linkPages(const model::Site& site, std::string_view text) {
  std::string out;
  // Start of the text not yet copied. Links must come in order without overlapping, or link.at -
  // done would wrap around.
  std::size_t done = 0;
  model::PageExistence exists(site);
  for (const model::PageLink& link : model::FindPageLinks(text)) {
    out += platform::templates::EscapeText(text.substr(done, link.at - done));
    std::string title(link.title);
    out += exists(title) ? "<a href=\"/view/" : "<a class=\"missing\" href=\"/view/";
    out += title + "\">" + title + "</a>";
    done = link.at + link.size;
  }
  out += platform::templates::EscapeText(text.substr(done));
  return out;
}

void addLinksModifier() {
  [[maybe_unused]] static const bool added = (platform::templates::AddModifier("x-links"), true);
}

}  // namespace controller
