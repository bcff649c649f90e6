#include "platform/markdown/parse.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include "platform/markdown/input_limits.h"
#include "platform/mutex.h"

namespace platform::markdown {

namespace {

Mutex& parserLock() {
  static auto* lock = new Mutex;  // never destroyed: a thread may parse during exit
  return *lock;
}

struct ParseStep {
  cmark_mem* mem;
  std::string_view text;
  Features features;
  cmark_parser* parser = nullptr;
  cmark_node* document = nullptr;
};

void attach(cmark_parser* parser, const char* name) {
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
}

// Runs inside RenderMemory::run: C calls only.
void parseStep(void* context) {
  auto& step = *static_cast<ParseStep*>(context);
  step.parser = cmark_parser_new_with_mem(kCmarkOptions, step.mem);
  attach(step.parser, "strikethrough");
  attach(step.parser, "tasklist");
  if (step.features.tables) attach(step.parser, "table");
  if (step.features.autolinks) attach(step.parser, "autolink");
  cmark_parser_feed(step.parser, step.text.data(), step.text.size());
  step.document = cmark_parser_finish(step.parser);
}

}  // namespace

Parsed parse(RenderMemory& memory, std::string_view text) {
  Features features = featuresFor(text);
  if (!features.markdown) return {};
  ParseStep step{memory.mem(), text, features};
  MutexLock lock(parserLock());
  // The extensions are registered once, with the library's own allocator.
  cmark_gfm_core_extensions_ensure_registered();
  if (!memory.run(parseStep, &step)) {
    // Cut short while parsing inlines, the parser left its characters in the shared table, where
    // they would change how later texts are parsed.
    if (step.parser != nullptr) cmark_manage_extensions_special_characters(step.parser, false);
    return {};
  }
  return {step.document, cmark_parser_get_syntax_extensions(step.parser)};
}

}  // namespace platform::markdown
