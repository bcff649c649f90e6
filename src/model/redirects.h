// Redirects: a title renamed away sends its readers on to the title it was renamed to. Each is a
// small plain file, data/.redirects/Old, holding the title it leads to and a line break; a page
// file or a history folder of the same title comes first. No title can name the folder.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/site.h"
#include "platform/error.h"

namespace model {

// Where title leads, following redirects that lead on to others (a file written by hand may
// make a chain); nothing when title is no redirect, or its chain comes back to itself.
std::optional<std::string> RedirectTarget(const Site& site, const std::string& title);

// The redirect file of title, as written: where it leads, one step.
std::optional<std::string> RedirectOf(const Site& site, const std::string& title);

// Every redirect, as (from, to), in no order.
platform::Result<std::vector<std::pair<std::string, std::string>>> ListRedirects(const Site& site);

// Makes from a redirect to to, durably.
platform::Error WriteRedirect(const Site& site, const std::string& from, const std::string& to);

// Ends from's redirect, durably; nothing to do when there is none.
platform::Error RemoveRedirect(const Site& site, const std::string& from);

}  // namespace model
