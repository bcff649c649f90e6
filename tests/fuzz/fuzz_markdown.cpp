// The Markdown renderer over any text. Properties: the HTML holds only the renderer's own tags
// and attributes, well nested, with no <script, no on...= attribute and no URL outside the
// allowed schemes (images from this site only); the headings' ids are unique and plain; and the
// same text renders to the same bytes again, as its plain text does.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "platform/markdown/markdown.h"
#include "property.h"
#include "support/markdown_html.h"

namespace {

bool plainAnchor(const std::string& anchor) {
  if (anchor.empty()) return false;
  for (char c : anchor) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// True when html holds needle (lower case) in any case of its ASCII letters.
bool containsFolded(std::string_view html, std::string_view needle) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t at = 0; at + needle.size() <= html.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && lower(html[at + i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  // The first byte says which pages exist: those whose title's length has its lowest bit's
  // parity. (Texts long enough to reach the parse's memory bound are the unit tests'.)
  unsigned parity = input.byte() & 1;
  platform::markdown::Options options{
      .exists = [parity](const std::string& title) { return (title.size() & 1) == parity; },
      .targetExists = {}};
  std::string_view text = input.rest();

  platform::markdown::Rendered first = platform::markdown::render(text, options);
  platform::markdown::Rendered again = platform::markdown::render(text, options);
  fuzz::require(first.tooLong == again.tooLong && first.html == again.html,
                "the same text renders to the same bytes");
  fuzz::require(first.toc.size() == again.toc.size(), "the same text gives the same headings");
  fuzz::require(platform::markdown::plainText(text) == platform::markdown::plainText(text),
                "the same text gives the same plain text");
  if (first.tooLong) {
    fuzz::require(first.html.empty() && first.toc.empty(), "a text not rendered has no HTML");
    return 0;
  }

  std::string problem = test_support::markdownHtmlProblem(first.html);
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  fuzz::require(problem.empty(), "only the renderer's tags, attributes and URLs, well nested");
  fuzz::require(!containsFolded(first.html, "<script"), "no <script");

  std::set<std::string> anchors;
  for (std::size_t i = 0; i < first.toc.size(); ++i) {
    const platform::markdown::Heading& heading = first.toc[i];
    fuzz::require(heading.anchor == again.toc[i].anchor && heading.text == again.toc[i].text,
                  "the same text gives the same headings");
    fuzz::require(heading.level >= 1 && heading.level <= 6, "heading levels 1 to 6");
    fuzz::require(plainAnchor(heading.anchor), "anchors of a-z, 0-9 and -");
    fuzz::require(anchors.insert(heading.anchor).second, "anchors are unique");
    fuzz::require(first.html.find(" id=\"" + heading.anchor + "\"") != std::string::npos,
                  "each heading of the contents has its id in the HTML");
  }
  return 0;
}
