#include "platform/markdown/markdown.h"

#include "platform/markdown/html_writer.h"
#include "platform/markdown/page_links.h"
#include "platform/markdown/parse.h"
#include "platform/markdown/render_memory.h"

namespace platform::markdown {

namespace {

thread_local std::size_t lastPeak = 0;

// A render's memory, whose peak is recorded however the render ends.
struct BoundedMemory {
  RenderMemory memory{kMaxRenderBytes};
  ~BoundedMemory() { lastPeak = memory.peak(); }
};

// Runs inside RenderMemory::run: C calls only.
void consolidateStep(void* document) {
  // The parser leaves "[", "[[" and the rest as separate text nodes.
  cmark_consolidate_text_nodes(static_cast<cmark_node*>(document));
}

// The document of text parsed within memory and its text nodes joined, or nullptr.
cmark_node* parseText(RenderMemory& memory, std::string_view text) {
  cmark_node* document = parse(memory, text).document;
  if (document == nullptr || !memory.run(consolidateStep, document)) return nullptr;
  return document;
}

bool isBlock(cmark_node* node) {
  return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

// What separates a block from the text after it: a cell from the next a space, a row or list
// item a line feed, other blocks a blank line.
std::string_view separatorAfter(cmark_node* block) {
  std::string_view type = cmark_node_get_type_string(block);
  if (type == "table_cell") return " ";
  if (type == "table_row" || type == "table_header") return "\n";
  cmark_node* parent = cmark_node_parent(block);
  if (cmark_node_get_type(block) == CMARK_NODE_ITEM ||
      (parent != nullptr && cmark_node_get_type(parent) == CMARK_NODE_ITEM)) {
    return "\n";
  }
  return "\n\n";
}

std::string plainTextOf(cmark_node* document) {
  std::string out;
  std::string_view owed;  // the separator to write before more text: the strongest owed
  auto strength = [](std::string_view separator) {
    return separator == "\n\n" ? 3 : separator == "\n" ? 2 : separator.empty() ? 0 : 1;
  };
  auto owe = [&](std::string_view separator) {
    if (strength(separator) > strength(owed)) owed = separator;
  };
  auto write = [&](const std::string& text) {
    if (text.empty()) return;
    if (!out.empty()) out += owed;
    owed = {};
    out += text;
  };
  cmark_iter* iter = cmark_iter_new(document);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (event == CMARK_EVENT_EXIT) {
      if (isBlock(node)) owe(separatorAfter(node));
      continue;
    }
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_HTML_INLINE:
        forEachPageLink(
            cmark_node_get_literal(node), [&](const std::string& title) { write(title); },
            [&](std::string_view other) { write(std::string(other)); });
        break;
      case CMARK_NODE_CODE:
        write(cmark_node_get_literal(node));
        break;
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_CODE_BLOCK: {
        std::string block = cmark_node_get_literal(node);
        while (block.ends_with('\n')) block.pop_back();
        write(block);
        owe("\n\n");
        break;
      }
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        owe("\n");
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        owe("\n\n");
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  return out;
}

}  // namespace

Rendered render(std::string_view text, const Options& options) {
  BoundedMemory bounded;
  cmark_node* document = text.size() > kMaxTextBytes ? nullptr : parseText(bounded.memory, text);
  if (document == nullptr) {
    Rendered notRendered;
    notRendered.tooLong = true;
    return notRendered;
  }
  return writeHtml(document, options);
}

std::string plainText(std::string_view text) {
  BoundedMemory bounded;
  cmark_node* document = text.size() > kMaxTextBytes ? nullptr : parseText(bounded.memory, text);
  return document == nullptr ? std::string(text) : plainTextOf(document);
}

std::size_t lastRenderPeakBytes() { return lastPeak; }

}  // namespace platform::markdown
