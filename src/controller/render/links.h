// The template modifier x-links: {{body:x-links}} escapes the text as {{body:p}} does and makes
// each "[[Title]]" in it a link to /view/Title, with the class "missing" when that page does not
// exist yet. Templates that don't name it render as they always have.
#pragma once

#include <string>
#include <string_view>

#include "model/site.h"

namespace controller {

// text as HTML with its page links made links, missing as site's pages are or are not.
std::string linkPages(const model::Site& site, std::string_view text);

// Makes x-links known to the templates, each render giving the site it links in; only the
// first call does anything.
void addLinksModifier();

}  // namespace controller
