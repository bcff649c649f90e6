// Who may edit: any visitor on an open site (no .owner), only a visitor with a valid owner
// session on an owner-edited one. Decided afresh for each request, from .owner as it is then.
#pragma once

#include <optional>

#include "model/owner.h"
#include "platform/error.h"
#include "platform/http/request.h"
#include "platform/templates.h"

namespace controller {

struct Access {
  bool ownerEdited = false;           // .owner exists, whatever it holds
  platform::Error ownerError;         // why .owner can't be used: edits, saves and logins fail
  std::optional<model::Owner> owner;  // the owner, when .owner could be read
  bool signedIn = false;              // the visitor holds a valid session for owner

  // Fails closed: a .owner that can't be read lets nobody edit.
  bool mayEdit() const { return !ownerEdited || signedIn; }
};

// The access of the visitor who sent r.
Access checkAccess(const platform::http::Request& r);

// The template sections for a visitor with access a: "open_site" or "owner_edited" always; on the
// view, edit and home pages (visitorSections) also "owner" when the visitor may edit and
// "signed_in" when the visitor holds a session.
platform::templates::Sections sectionsFor(const Access& a, bool visitorSections);

}  // namespace controller
