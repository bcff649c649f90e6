#include "controller/render/links.h"

#include "model/page_existence.h"
#include "model/page_links.h"
#include "platform/templates/templates.h"

namespace controller {

std::string linkPages(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  model::PageExistence exists;
  std::string title;
  model::ForEachPageLink(text, [&](const model::PageLink& link) {
    out += platform::templates::EscapeText(text.substr(done, link.at - done));
    title = link.title;
    out += exists(title) ? "<a href=\"/view/" : "<a class=\"missing\" href=\"/view/";
    out.append(title).append("\">").append(title).append("</a>");
    done = link.at + link.size;
  });
  out += platform::templates::EscapeText(text.substr(done));
  return out;
}

void addLinksModifier() {
  [[maybe_unused]] static const bool added =
      (platform::templates::AddModifier("x-links", linkPages), true);
}

}  // namespace controller
