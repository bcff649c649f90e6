/*
 * Turns the site's owner record and the request's session into one of three states. checkAccess
 * loads the owner once; the getters and sectionsFor then read only the stored variant, so one
 * Access gives the same answers throughout a request.
 */
#include "controller/policy/access.h"

#include "controller/auth/session.h"

namespace controller {

platform::Error Access::ownerError() const {
  const auto* unusable = std::get_if<UnusableOwner>(&site_);
  return unusable ? unusable->why : platform::Error();
}

const model::Owner* Access::owner() const {
  const auto* site = std::get_if<OwnerSite>(&site_);
  return site ? &site->owner : nullptr;
}

bool Access::signedIn() const {
  const auto* site = std::get_if<OwnerSite>(&site_);
  return site && site->signedIn;
}

Access checkAccess(const model::Site& site, const platform::http::Request& r) {
  auto owner = model::LoadOwner(site);
  // A failed load and a missing owner must stay apart: taken as OpenSite, a failure would let
  // everyone edit.
  if (!owner) return Access(UnusableOwner{owner.error()});
  std::optional<model::Owner>& found = *owner;
  if (!found) return Access(OpenSite{});
  // Reads *found, so it has to run before the next line moves the owner out.
  bool signedIn = hasSession(site, r, *found);
  return Access(OwnerSite{std::move(*found), signedIn});
}

platform::templates::Sections sectionsFor(const Access& a, bool visitorSections) {
  // An unusable owner counts as owner-edited: with visitorSections it gives "owner_edited" and
  // "signed_out", never "owner".
  platform::templates::Sections sections{a.ownerEdited() ? "owner_edited" : "open_site"};
  if (visitorSections && a.mayEdit()) sections.emplace_back("owner");
  if (visitorSections && a.signedIn()) sections.emplace_back("signed_in");
  if (visitorSections && a.ownerEdited() && !a.signedIn()) sections.emplace_back("signed_out");
  return sections;
}

}  // namespace controller
