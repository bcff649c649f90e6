#include "controller/render/links.h"

#include "model/page_existence.h"
#include "model/page_links.h"
#include "platform/templates/templates.h"

namespace controller {

namespace {

// Passes each piece of text's HTML, in order, to emit.
template <typename Emit>
void emitLinked(std::string_view text, model::PageExistence& exists, Emit emit) {
  std::size_t done = 0;
  std::string title;
  model::ForEachPageLink(text, [&](const model::PageLink& link) {
    emit(platform::templates::EscapeText(text.substr(done, link.at - done)));
    title = link.title;
    emit(exists(title) ? "<a href=\"/view/" : "<a class=\"missing\" href=\"/view/");
    emit(title);
    emit("\">");
    emit(title);
    emit("</a>");
    done = link.at + link.size;
  });
  emit(platform::templates::EscapeText(text.substr(done)));
}

}  // namespace

std::string linkPages(const model::Site& site, std::string_view text) {
  // Sized first, so that a page of many links costs its HTML once, not the string's doubling.
  model::PageExistence exists(site);
  std::size_t size = 0;
  emitLinked(text, exists, [&size](std::string_view piece) { size += piece.size(); });
  std::string out;
  out.reserve(size);
  emitLinked(text, exists, [&out](std::string_view piece) { out += piece; });
  return out;
}

void addLinksModifier() {
  [[maybe_unused]] static const bool added = (platform::templates::AddModifier("x-links"), true);
}

}  // namespace controller
