/*
 * Walks a parsed cmark tree once, in document order, and appends HTML to a single string,
 * collecting the headings for the table of contents on the way. The tree's iterator drives it:
 * each event goes to the method for its node type, which writes a start tag on entering and an end
 * tag on leaving. Between events the writer remembers how deep it is in links, which anchors are
 * taken and where it is in a table. Images and headings need their text before their children come
 * up, so they gather it with a separate walk of the subtree.
 */
#include "platform/markdown/html_writer.h"

#include <cmark-gfm-core-extensions.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/markdown/anchors.h"
#include "platform/markdown/page_links.h"
#include "platform/markdown/url_policy.h"
#include "platform/templates/templates.h"

namespace platform::markdown {

namespace {

constexpr std::string_view kOutsideRel = " rel=\"nofollow ugc noopener\"";

// Extensions get their node type numbers when they are registered, so these can't be case labels
// and are told apart by name.
bool typeIs(cmark_node* node, const char* name) {
  return std::strcmp(cmark_node_get_type_string(node), name) == 0;
}

// A string_view can't be made from a null pointer, so a node without a literal gives an empty one.
std::string_view literalOf(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal == nullptr ? std::string_view() : std::string_view(literal);
}

// A paragraph directly in an item of a tight list is written without <p>.
bool inTightList(cmark_node* paragraph) {
  // The list must be the direct grandparent: a paragraph in a block quote inside a tight item has
  // the item there instead, and keeps its <p>.
  cmark_node* item = cmark_node_parent(paragraph);
  cmark_node* list = item == nullptr ? nullptr : cmark_node_parent(item);
  return list != nullptr && cmark_node_get_type(list) == CMARK_NODE_LIST &&
         cmark_node_get_list_tight(list) != 0;
}

// Good for one document: write moves the results out, and the anchors already given stay taken.
class Writer {
 public:
  explicit Writer(const Options& options) : options_(options) {}

  Rendered write(cmark_node* document) {
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter);
      bool entering = event == CMARK_EVENT_ENTER;
      // An image's text is its alt text, written by the image itself.
      if (write(node, entering) == Children::skip) cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
    }
    cmark_iter_free(iter);
    Rendered rendered;
    rendered.html = std::move(out_);
    rendered.toc = std::move(toc_);
    return rendered;
  }

 private:
  // On skip the iterator is reset to the node's exit, so neither its children nor its own exit
  // event reach write.
  enum class Children { write, skip };

  // A line feed unless at the start of a line.
  void cr() {
    // Tight items leave the output in the middle of a line, so a nested list after "<li>text"
    // needs this to start on its own line.
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void escaped(std::string_view text) { out_ += templates::EscapeText(text); }

  // Text, with its page links unless inside a link.
  void text(std::string_view text) {
    // HTML allows no link within a link, so here [[Title]] stays as typed.
    if (linkDepth_ > 0) return escaped(text);
    forEachPageLink(
        text,
        [&](const std::string& title) {
          // Without an exists callback no page counts as missing.
          bool missing = options_.exists && !options_.exists(title);
          out_ += missing ? "<a class=\"missing\" href=\"/view/" : "<a href=\"/view/";
          out_ += title + "\">" + title + "</a>";
        },
        [&](std::string_view other) { escaped(other); });
  }

  void attribute(const char* name, const char* value) {
    if (value == nullptr || *value == '\0') return;
    out_ += std::string(" ") + name + "=\"" + templates::EscapeText(value) + "\"";
  }

  // The class of a link or image to url on this site whose target is gone.
  std::string missingClass(const char* url, Destination destination) const {
    // The callback is asked about local targets only; without one, nothing is marked as gone.
    bool gone =
        destination == Destination::local && options_.targetExists && !options_.targetExists(url);
    return gone ? " class=\"missing\"" : "";
  }

  // Shared by links and by images from other sites; the caller writes the text and the closing
  // tag.
  void linkStart(const char* url, const char* title, Destination destination) {
    out_ += "<a" + missingClass(url, destination) + " href=\"" + attributeUrl(url) + "\"";
    attribute("title", title);
    if (destination == Destination::outside) out_ += kOutsideRel;
    out_ += ">";
  }

  void link(cmark_node* node, bool entering) {
    Destination destination = destinationOf(cmark_node_get_url(node));
    // Counted before the return for a refused link, so that entering and leaving stay balanced;
    // the text of a refused link therefore gets no page links either.
    linkDepth_ += entering ? 1 : -1;
    // The destination is worked out again on leaving, so a refused link writes neither tag.
    if (destination == Destination::refused) return;
    if (entering) {
      linkStart(cmark_node_get_url(node), cmark_node_get_title(node), destination);
    } else {
      out_ += "</a>";
    }
  }

  void image(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    const char* title = cmark_node_get_title(node);
    // Taken without page links, since an attribute can't hold any: [[Title]] keeps its brackets.
    std::string alt = textOf(node, false);
    Destination destination = destinationOf(url);
    if (destination == Destination::local) {
      out_ += "<img" + missingClass(url, destination) + " src=\"" + attributeUrl(url) +
              "\" alt=\"" + templates::EscapeText(alt) + "\"";
      attribute("title", title);
      out_ += " />";
    } else if (destination == Destination::outside && linkDepth_ == 0) {
      linkStart(url, title, destination);
      // With an empty alt the link would have nothing to show or click, so the URL stands in.
      escaped(alt.empty() ? std::string_view(url) : alt);
      out_ += "</a>";
    } else {
      // Reached by refused images, and by outside ones within a link, where a second link can't be
      // opened.
      escaped(alt);
    }
  }

  void heading(cmark_node* node, bool entering) {
    int level = cmark_node_get_heading_level(node);
    if (!entering) {
      out_ += "</h";
      out_ += std::to_string(level);
      out_ += ">\n";
      return;
    }
    // The id belongs in the start tag, before the children are visited, so the text is read ahead
    // here; the children then write the same text with its markup.
    Heading heading{level, textOf(node, true), ""};
    // Call this once per heading, in document order, as every call uses up an id: two headings
    // "Notes" get "notes" and "notes-1".
    heading.anchor = anchors_.next(heading.text);
    cr();
    out_ += "<h";
    out_ += std::to_string(level);
    // An anchor holds only lower-case ASCII letters, digits and "-", so it needs no escaping.
    out_ += " id=\"" + heading.anchor + "\">";
    toc_.push_back(std::move(heading));
  }

  void codeBlock(cmark_node* node) {
    cr();
    std::string_view info = cmark_node_get_fence_info(node) ? cmark_node_get_fence_info(node) : "";
    // Only the first word names the language: "cpp numbered" gives "language-cpp".
    info = info.substr(0, info.find_first_of(" \t"));
    if (info.empty()) {
      out_ += "<pre><code>";
    } else {
      out_ += "<pre><code class=\"language-" + templates::EscapeText(info) + "\">";
    }
    escaped(literalOf(node));
    out_ += "</code></pre>\n";
  }

  void list(cmark_node* node, bool entering) {
    bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    if (!entering) {
      out_ += ordered ? "</ol>\n" : "</ul>\n";
      return;
    }
    cr();
    int start = cmark_node_get_list_start(node);
    if (!ordered) {
      out_ += "<ul>\n";
    } else if (start == 1) {
      out_ += "<ol>\n";
    } else {
      // A list beginning with "3." keeps its number as start="3"; 1 is HTML's default and is left
      // out above.
      out_ += "<ol start=\"" + std::to_string(start) + "\">\n";
    }
  }

  void item(cmark_node* node, bool entering) {
    if (!entering) {
      out_ += "</li>\n";
      return;
    }
    cr();
    out_ += "<li>";
    // A task item has the same node type as other items; only its type name differs.
    if (typeIs(node, "tasklist")) {
      out_ += cmark_gfm_extensions_get_tasklist_item_checked(node)
                  ? "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> "
                  : "<input type=\"checkbox\" disabled=\"\" /> ";
    }
  }

  void table(cmark_node* node, bool entering) {
    if (entering) {
      cr();
      out_ += "<table>\n";
      // The array belongs to the table node, so it is usable only while the tree exists. Tables
      // don't nest, so one set of these fields is enough.
      alignments_ = cmark_gfm_extensions_get_table_alignments(node);
      columns_ = cmark_gfm_extensions_get_table_columns(node);
      inBody_ = false;
      return;
    }
    // A table with only a header row never opened a <tbody>.
    if (inBody_) out_ += "</tbody>\n";
    out_ += "</table>\n";
  }

  void row(cmark_node* node, bool entering) {
    bool header = cmark_gfm_extensions_get_table_row_is_header(node) != 0;
    if (!entering) {
      out_ += header ? "</tr>\n</thead>\n" : "</tr>\n";
      return;
    }
    if (header) {
      out_ += "<thead>\n";
    } else if (!inBody_) {
      out_ += "<tbody>\n";
      inBody_ = true;
    }
    out_ += "<tr>\n";
    column_ = 0;
  }

  void cell(bool entering) {
    // inBody_ is still false during the header row, which makes its cells <th>.
    const char* tag = inBody_ ? "td" : "th";
    if (!entering) {
      out_ += std::string("</") + tag + ">\n";
      // Advanced on leaving, so that on entering column_ is the cell's own index, from 0.
      ++column_;
      return;
    }
    out_ += std::string("<") + tag;
    // The bound keeps a row with more cells than the table has columns from reading past the
    // array; 0 writes no align.
    char align = alignments_ != nullptr && column_ < columns_ ? alignments_[column_] : 0;
    if (align == 'l') out_ += " align=\"left\"";
    if (align == 'c') out_ += " align=\"center\"";
    if (align == 'r') out_ += " align=\"right\"";
    out_ += ">";
  }

  // Writes node's tags (entering or leaving it) or, for a leaf, the node.
  Children write(cmark_node* node, bool entering) {
    // The iterator gives leaves such as text, code and breaks no exit event, so their cases don't
    // look at entering.
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT:
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        cr();
        out_ += entering ? "<blockquote>\n" : "</blockquote>\n";
        break;
      case CMARK_NODE_LIST:
        list(node, entering);
        break;
      case CMARK_NODE_ITEM:
        item(node, entering);
        break;
      case CMARK_NODE_CODE_BLOCK:
        codeBlock(node);
        break;
      case CMARK_NODE_HTML_BLOCK: {
        // Raw HTML shows as the text it is.
        std::string_view html = literalOf(node);
        while (html.ends_with('\n')) html.remove_suffix(1);
        cr();
        out_ += "<p>";
        // Escaped like other text, and page links in it still work.
        text(html);
        out_ += "</p>\n";
        break;
      }
      case CMARK_NODE_PARAGRAPH:
        // Passed over on both events, so "- a" becomes "<li>a</li>".
        if (inTightList(node)) break;
        if (entering) {
          cr();
          out_ += "<p>";
        } else {
          out_ += "</p>\n";
        }
        break;
      case CMARK_NODE_HEADING:
        heading(node, entering);
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        cr();
        out_ += "<hr />\n";
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        // A page link is found only if it lies within one text node, so the tree's text nodes must
        // have been joined before writing.
        text(literalOf(node));
        break;
      case CMARK_NODE_SOFTBREAK:
        out_ += '\n';
        break;
      case CMARK_NODE_LINEBREAK:
        out_ += "<br />\n";
        break;
      case CMARK_NODE_CODE:
        out_ += "<code>";
        escaped(literalOf(node));
        out_ += "</code>";
        break;
      case CMARK_NODE_EMPH:
        out_ += entering ? "<em>" : "</em>";
        break;
      case CMARK_NODE_STRONG:
        out_ += entering ? "<strong>" : "</strong>";
        break;
      case CMARK_NODE_LINK:
        link(node, entering);
        break;
      case CMARK_NODE_IMAGE:
        if (entering) image(node);
        return Children::skip;
      default:
        // The extensions' nodes; any other has no markup of its own.
        if (typeIs(node, "strikethrough")) {
          out_ += entering ? "<del>" : "</del>";
        } else if (typeIs(node, "table")) {
          table(node, entering);
        } else if (typeIs(node, "table_row") || typeIs(node, "table_header")) {
          row(node, entering);
        } else if (typeIs(node, "table_cell")) {
          cell(entering);
        }
        break;
    }
    return Children::write;
  }

  // Held by reference: the options must outlive the writer.
  const Options& options_;
  std::string out_;
  std::vector<Heading> toc_;
  Anchors anchors_;
  int linkDepth_ = 0;  // links whose text is being written
  // The table being written.
  const std::uint8_t* alignments_ = nullptr;
  std::uint16_t columns_ = 0;
  std::uint16_t column_ = 0;
  bool inBody_ = false;
};

}  // namespace

Rendered writeHtml(cmark_node* document, const Options& options) {
  return Writer(options).write(document);
}

// Walks the whole subtree, so the alt text of an image inside a heading counts towards the
// heading's text and its anchor.
std::string textOf(cmark_node* node, bool pageLinks) {
  std::string text;
  cmark_iter* iter = cmark_iter_new(node);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    // Containers come up twice, and the text sits in leaves, which are only entered.
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* inner = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(inner)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        if (pageLinks) {
          // "See [[Home]] now" adds "See Home now"; without pageLinks the case falls through and
          // the brackets stay.
          forEachPageLink(
              literalOf(inner), [&](const std::string& title) { text += title; },
              [&](std::string_view other) { text += other; });
          break;
        }
        [[fallthrough]];
      // Code is taken as it is even with pageLinks, matching the HTML, where [[Title]] in code is
      // no link.
      case CMARK_NODE_CODE:
        text += literalOf(inner);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        // Keeps the words on either side of a break apart, in an anchor too.
        text += ' ';
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  return text;
}

}  // namespace platform::markdown
