#include "model/page_links.h"

namespace model {

void ForEachPageLink(std::string_view text, const std::function<void(const PageLink&)>& found) {
  platform::markdown::scanPageLinks(text, found);
}

}  // namespace model
