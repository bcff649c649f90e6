// Rendering of a layout and one page file with contextual HTML escaping. Every call reads both
// files afresh, so an edited file shows on the next render; each thread keeps the templates it
// parsed, apart for each escaping context, and parses a file again only when its bytes differ
// from those it last parsed in that context.
#pragma once

#include <cstdint>
#include <functional>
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

struct List;

// One repetition of a list section: its values, and the sections and lists shown inside it.
struct Row {
  Data data;
  Sections sections;
  std::vector<List> lists;
  bool operator==(const Row&) const;
};

// Repeated sections: each named section is shown once per row, with that row's values (and the
// outer ones) and its own sections and lists; a section with no rows is hidden.
struct List {
  List(std::string name, std::vector<Row> rows) : name(std::move(name)), rows(std::move(rows)) {}
  // Rows of values alone.
  List(std::string name, std::vector<Data> values) : name(std::move(name)) {
    rows.reserve(values.size());
    for (Data& data : values) rows.push_back({std::move(data), {}, {}});
  }
  std::string name;
  std::vector<Row> rows;
  bool operator==(const List&) const = default;
};
using Lists = std::vector<List>;

// Expands the layout with data and sections; the layout shows the page file where it says
// {{>content}}, and the page sees the same data and sections. A render with modifiers whose
// generation is set, given the same files and values as this thread's last render of pagePath
// under the same generation, gives that render's output without expanding again. Files are escaped
// as HTML: a file without an AUTOESCAPE pragma of its own is treated as HTML, one that names
// another context is refused. Returns the whole output, or the failure (unreadable file, parse or
// expansion error) with nothing of the output.
struct Modifiers;
Result<std::string> render(const std::string& layoutPath, const std::string& pagePath,
                           const Data& data, const Sections& sections = {}, const Lists& lists = {},
                           const Modifiers* modifiers = nullptr);

// Expands the file at path alone, escaped as XML: a file without an AUTOESCAPE pragma of its own
// is treated as XML, one that names another context is refused. Returns as render does.
Result<std::string> renderXml(const std::string& path, const Data& data,
                              const Sections& sections = {}, const Lists& lists = {});

// Expands the file at path alone as plain text: values are put in as they are, and the file may
// name no escaping context. Returns as render does.
Result<std::string> renderText(const std::string& path, const Data& data,
                               const Sections& sections = {}, const Lists& lists = {});

// Turns a value into HTML of its own making; what it does not mark up it escapes with
// EscapeText.
using Modifier = std::function<std::string(std::string_view value)>;

// The modifiers of one render, by name: what they do may depend on what is rendered (the site
// whose pages a link names).
struct Modifiers {
  std::vector<std::pair<std::string, Modifier>> byName;
  // Not 0: each modifier turns a value into the same HTML while this stays the same.
  std::uint64_t generation = 0;
};

// Lets templates write {{name:modifier}}: modifier ("x-" and a name) turns the value into HTML,
// which is inserted as it is, by the function the render gives under that name; a render that
// gives none escapes the value with EscapeText. Call it before the first render.
void AddModifier(const std::string& modifier);

// text escaped for HTML as {{name:p}} escapes it: markup characters as entities, white space
// kept.
std::string EscapeText(std::string_view text);

}  // namespace platform::templates
