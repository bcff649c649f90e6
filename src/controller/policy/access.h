// Who may edit: any visitor on an open site (no .owner), only a visitor with a valid owner
// session on an owner-edited one. Decided afresh for each request, from .owner as it is then.
#pragma once

#include <variant>

#include "model/owner.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/http/request.h"
#include "platform/templates/templates.h"

namespace controller {

// A site without .owner: every visitor may edit.
struct OpenSite {};

// A site whose .owner holds the owner's password.
struct OwnerSite {
  model::Owner owner;
  bool signedIn = false;  // the visitor holds a valid session for owner
};

// A site whose .owner exists but can't be used: edits, saves and logins fail with why.
struct UnusableOwner {
  platform::Error why;
};

class Access {
 public:
  using Site = std::variant<OpenSite, OwnerSite, UnusableOwner>;

  explicit Access(Site site) : site_(std::move(site)) {}

  // .owner exists, whatever it holds.
  bool ownerEdited() const { return !std::holds_alternative<OpenSite>(site_); }
  // Why .owner can't be used; no failure when it can, or when there is none.
  platform::Error ownerError() const;
  // The owner, on a site whose .owner could be read; null otherwise.
  const model::Owner* owner() const;
  bool signedIn() const;
  // Fails closed: a .owner that can't be read lets nobody edit.
  bool mayEdit() const { return std::holds_alternative<OpenSite>(site_) || signedIn(); }

 private:
  Site site_;
};

// The access of the visitor who sent r to site.
Access checkAccess(const model::Site& site, const platform::http::Request& r);

// The template sections for a visitor with access a: "open_site" or "owner_edited" always; on the
// view, edit and home pages (visitorSections) also "owner" when the visitor may edit,
// "signed_in" when the visitor holds a session, and "signed_out" on an owner-edited site when
// the visitor holds none.
platform::templates::Sections sectionsFor(const Access& a, bool visitorSections);

}  // namespace controller
