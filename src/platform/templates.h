// Rendering of a layout and one page file with contextual HTML escaping. Every call reads both
// files afresh, so an edited file shows on the next render; each thread keeps the templates it
// parsed and parses a file again only when its bytes differ from those it last parsed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::templates {

// Values the templates may insert, by name.
using Data = std::vector<std::pair<std::string, std::string>>;

// Names of the sections ({{#name}}...{{/name}}) to show; every other section is hidden.
using Sections = std::vector<std::string>;

// Repeated sections: each named section is shown once per row, with that row's values (and the
// outer ones); a section with no rows is hidden.
using Lists = std::vector<std::pair<std::string, std::vector<Data>>>;

// Expands the layout with data and sections; the layout shows the page file where it says
// {{>content}}, and the page sees the same data and sections. Files are escaped as HTML: a file
// without an AUTOESCAPE pragma of its own is treated as HTML, one that names another context is
// refused. Returns the whole output, or the failure (unreadable file, parse or expansion error)
// with nothing of the output.
Result<std::string> render(const std::string& layoutPath, const std::string& pagePath,
                           const Data& data, const Sections& sections = {},
                           const Lists& lists = {});

// Expands the file at path alone, escaped as XML: a file without an AUTOESCAPE pragma of its own
// is treated as XML, one that names another context is refused. Returns as render does.
Result<std::string> renderXml(const std::string& path, const Data& data,
                              const Sections& sections = {}, const Lists& lists = {});

}  // namespace platform::templates
