// A checker for the HTML the Markdown renderer writes: every tag and attribute is one it may
// write, elements close in order, no attribute is an event handler, and every link and image
// points where a page may (a link to http:, https:, mailto: or this site, an image to this site
// only). Used by the unit tests and the fuzz target alike, so it knows nothing of the renderer.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

namespace markdown_html_detail {

inline bool isLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// value with &amp; read back as "&": the only entity in URLs the renderer writes.
inline std::string unescapeAmp(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value.substr(i, 5) == "&amp;") {
      out += '&';
      i += 4;
    } else {
      out += value[i];
    }
  }
  return out;
}

// A problem with url as a link's (or, if image, an image's) destination; empty when none.
inline std::string urlProblem(std::string_view url, bool image) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' ||
        c == '\\') {
      return "unencoded byte in URL " + std::string(url);
    }
  }
  std::size_t colon = url.find(':');
  bool hasScheme = colon != std::string_view::npos && colon < url.find_first_of("/?#");
  bool network = url.starts_with("//");
  if (image && (hasScheme || network)) return "image from another site: " + std::string(url);
  if (!hasScheme) return "";
  std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    return "URL with scheme " + scheme + ": " + std::string(url);
  }
  return "";
}

}  // namespace markdown_html_detail

// The first problem found in html, or empty when there is none.
inline std::string markdownHtmlProblem(std::string_view html) {
  using namespace markdown_html_detail;
  static const std::set<std::string, std::less<>> elements = {
      "a",   "blockquote", "br",    "code",  "del", "em",    "h1",    "h2", "h3",
      "h4",  "h5",         "h6",    "hr",    "img", "input", "li",    "ol", "p",
      "pre", "strong",     "table", "tbody", "td",  "th",    "thead", "tr", "ul"};
  static const std::set<std::string, std::less<>> voids = {"br", "hr", "img", "input"};
  static const std::set<std::string, std::less<>> attributes = {
      "align", "alt", "checked", "class", "disabled", "href",
      "id",    "rel", "src",     "start", "title",    "type"};
  std::vector<std::string> open;
  std::size_t at = 0;
  while (at < html.size()) {
    char c = html[at];
    if (c == '>') return "a > outside a tag at " + std::to_string(at);
    if (c != '<') {
      ++at;
      continue;
    }
    std::size_t end = html.find('>', at);
    if (end == std::string_view::npos) return "a tag not closed at " + std::to_string(at);
    std::string_view tag = html.substr(at + 1, end - at - 1);
    at = end + 1;
    bool closing = tag.starts_with('/');
    if (closing) tag.remove_prefix(1);
    std::size_t nameEnd = 0;
    while (nameEnd < tag.size() && (isLower(tag[nameEnd]) || isDigit(tag[nameEnd]))) ++nameEnd;
    std::string name(tag.substr(0, nameEnd));
    if (!elements.contains(name)) return "element <" + std::string(tag) + ">";
    if (closing) {
      if (nameEnd != tag.size()) return "closing tag with more: </" + std::string(tag) + ">";
      if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
      open.pop_back();
      continue;
    }
    std::string_view rest = tag.substr(nameEnd);
    bool selfClosed = rest.ends_with(" /");
    if (selfClosed) rest.remove_suffix(2);
    std::string rel;
    bool hasAlt = false;
    bool outside = false;
    while (!rest.empty()) {
      if (!rest.starts_with(' '))
        return "attribute not after a space in <" + std::string(tag) + ">";
      rest.remove_prefix(1);
      std::size_t eq = rest.find("=\"");
      if (eq == std::string_view::npos)
        return "attribute without a quoted value: " + std::string(tag);
      std::string attribute(rest.substr(0, eq));
      std::size_t close = rest.find('"', eq + 2);
      if (close == std::string_view::npos) return "attribute value not closed: " + std::string(tag);
      std::string value = unescapeAmp(rest.substr(eq + 2, close - eq - 2));
      rest.remove_prefix(close + 1);
      if (lower(attribute).starts_with("on")) return "event handler " + attribute;
      if (!attributes.contains(attribute)) return "attribute " + attribute + " on <" + name + ">";
      if (attribute == "href" || attribute == "src") {
        if (std::string problem = urlProblem(value, name == "img"); !problem.empty()) {
          return problem;
        }
      }
      if (attribute == "rel") rel = value;
      if (attribute == "alt") hasAlt = true;
      // Another site's URL is one an image may not have.
      if (attribute == "href") outside = !urlProblem(value, true).empty();
    }
    if (name == "img" && !hasAlt) return "image without alt";
    if (outside && rel != "nofollow ugc noopener") return "a link to another site without rel";
    if (!outside && !rel.empty()) return "rel=\"" + rel + "\" on a link within the site";
    if (voids.contains(name)) {
      if (!selfClosed) return "<" + name + "> not self-closed";
    } else {
      if (selfClosed) return "<" + name + " /> self-closed";
      open.push_back(name);
    }
  }
  if (!open.empty()) return "<" + open.back() + "> never closed";
  return "";
}

}  // namespace test_support
