/*
 * Appends a mark's kind and formatted delta to a row the caller has begun; only a rename also gets
 * its two titles and section.
 */
#include "controller/render/kinds.h"

namespace controller {

void addKind(platform::templates::Row& row, const model::Mark& mark, std::int64_t delta) {
  row.data.emplace_back("kind", std::string(model::KindName(mark.kind)));
  row.data.emplace_back("delta", model::FormatDelta(delta));
  if (mark.kind != model::Kind::renamed) return;
  row.data.emplace_back("from", mark.from);
  row.data.emplace_back("to", mark.to);
  row.sections.emplace_back("renamed");
}

}  // namespace controller
