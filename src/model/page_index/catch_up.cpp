/*
 * Brings the index up to date from the change log, in one transaction. The logged changes are
 * reduced to a set of titles, each is indexed again, and the new log position is committed
 * together with the rows, so a crash leaves both old or both new.
 */
#include "model/page_index/catch_up.h"

#include <set>

#include "model/history_store.h"
#include "model/page_index/indexing.h"

namespace model::page_index {

using platform::Error;
using platform::Result;

namespace {

// The changes logged after position; none while there is no log.
Result<ChangeBatch> changesSince(const Site& site, const std::string& position) {
  auto batch = ChangesSince(site, position);
  // Keeping the caller's position means that a log created later is read from the same point.
  if (!batch && batch.error().isNotFound()) return ChangeBatch{{}, position};
  return batch;
}

// The pages the changes touched: a rename's old title lost its page too.
std::set<std::string> titlesOf(const std::vector<Change>& changes) {
  // A set, so a page saved five times in the batch is indexed once.
  std::set<std::string> titles;
  for (const Change& change : changes) {
    titles.insert(change.title);
    if (change.mark.kind == Kind::renamed) titles.insert(change.mark.from);
  }
  return titles;
}

}  // namespace

Result<std::string> ApplyChanges(Writer& w, const std::string& position) {
  const Site& site = *w.site;
  auto fresh = changesSince(site, position);
  if (!fresh) return std::unexpected(fresh.error());
  // Nothing new: returns without taking the index's write lock.
  if (fresh->changes.empty()) return fresh->position;
  // Takes the write lock at once, so no other process can move the stored position between the
  // read below and the commit.
  if (Error err = w.db.exec("BEGIN IMMEDIATE")) return std::unexpected(err);
  auto indexAt = StateValue(w.db, "position");
  if (!indexAt) return std::unexpected(w.rollback(indexAt.error()));
  // If another process has moved the index on, its own position decides what is left to apply, and
  // the log is read again from there.
  auto batch = *indexAt == position ? fresh : changesSince(site, *indexAt);
  if (!batch) return std::unexpected(w.rollback(batch.error()));
  std::set<std::string> indexed = titlesOf(batch->changes);
  for (const std::string& title : indexed) {
    // One failed page undoes the whole batch; the stored position stays put, so a later call can
    // retry it.
    if (Error err = IndexPage(w, title)) return std::unexpected(w.rollback(err));
  }
  if (Error err = w.countChange()) return std::unexpected(w.rollback(err));
  if (Error err = w.setState("position", batch->position)) return std::unexpected(w.rollback(err));
  if (Error err = w.db.exec("COMMIT")) return std::unexpected(w.rollback(err));
  return fresh->position;
}

}  // namespace model::page_index
