/*
 * Turns the three results of loading the owner (a failure, no owner, an owner) into one Access,
 * from which the template section names are then picked.
 */
#include "controller/access.h"

#include "controller/session.h"

namespace controller {

Access checkAccess(const platform::http::Request& r) {
  Access a;
  auto owner = model::LoadOwner();
  if (!owner) {
    a.ownerEdited = true;
    a.ownerError = owner.error();
    return a;
  }
  if (!owner->has_value()) return a;
  a.ownerEdited = true;
  a.owner = std::move(*owner);
  // Checks against a.owner, because the line above has moved the contents out of owner.
  a.signedIn = hasSession(r, *a.owner);
  return a;
}

platform::templates::Sections sectionsFor(const Access& a, bool visitorSections) {
  platform::templates::Sections sections{a.ownerEdited ? "owner_edited" : "open_site"};
  if (visitorSections && a.mayEdit()) sections.emplace_back("owner");
  if (visitorSections && a.signedIn) sections.emplace_back("signed_in");
  return sections;
}

}  // namespace controller
