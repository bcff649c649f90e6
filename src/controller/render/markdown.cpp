#include "controller/render/markdown.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "controller/render/links.h"
#include "model/page_existence.h"
#include "model/uploads.h"
#include "platform/mutex.h"

namespace controller {
namespace markdown = platform::markdown;

namespace {

// What a render of one text was: its result, and the answer it got for each page it links to
// and each upload it shows or links to.
struct Kept {
  std::shared_ptr<const markdown::Rendered> rendered;
  std::vector<std::pair<std::string, bool>> linked;
  std::vector<std::pair<std::string, bool>> files;
};

// Renders by text, shared by every thread: cmark-gfm parses one text at a time in the whole
// process, so a render kept here saves every thread the wait. A text not rendered is kept too,
// as working that out costs a parse.
class Memo {
 public:
  std::shared_ptr<const markdown::Rendered> find(const model::Site& site, std::string_view text) {
    Kept kept;
    {
      platform::MutexLock lock(mutex_);
      auto at = kept_.find(keyOf(site, text));
      if (at == kept_.end()) return nullptr;
      kept = at->second;
    }
    model::PageExistence exists(site);
    for (const auto& [title, existed] : kept.linked)
      if (exists(title) != existed) return nullptr;
    for (const auto& [path, existed] : kept.files)
      if (model::IsUploadThere(site, path) != existed) return nullptr;
    return kept.rendered;
  }

  void keep(const model::Site& site, std::string_view text, Kept kept) {
    std::size_t bytes = text.size() + kept.rendered->html.size();
    if (bytes > maxBytes / 4) return;  // one huge page would push out all the others
    platform::MutexLock lock(mutex_);
    // Forgetting everything at once keeps the bound simple; the pages read most come back first.
    if (bytes_ + bytes > maxBytes || kept_.size() >= maxTexts) {
      kept_.clear();
      bytes_ = 0;
    }
    auto [at, added] = kept_.insert_or_assign(keyOf(site, text), std::move(kept));
    if (added) bytes_ += bytes;
  }

 private:
  // The site's folder, a NUL (which no path holds), the text.
  static std::string keyOf(const model::Site& site, std::string_view text) {
    std::string key = site.root();
    key += '\0';
    key += text;
    return key;
  }

  static constexpr std::size_t maxBytes = 16 * 1024 * 1024;
  static constexpr std::size_t maxTexts = 512;

  platform::Mutex mutex_;
  std::unordered_map<std::string, Kept> kept_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

Memo& memo() {
  // Never destroyed: a request may still render while the process exits.
  static Memo& kept = *new Memo;
  return kept;
}

}  // namespace

std::shared_ptr<const markdown::Rendered> renderMarkdown(const model::Site& site,
                                                         std::string_view text) {
  if (auto found = memo().find(site, text)) return found;
  Kept kept;
  model::PageExistence exists(site);
  markdown::Options options;
  options.exists = [&](const std::string& title) {
    bool found = exists(title);
    kept.linked.emplace_back(title, found);
    return found;
  };
  // Only the owner's uploads can be told missing; any other path on the site counts as there.
  options.targetExists = [&](const std::string& path) {
    if (!path.starts_with("/files/") || path == "/files/") return true;
    bool found = model::IsUploadThere(site, path);
    kept.files.emplace_back(path, found);
    return found;
  };
  kept.rendered = std::make_shared<const markdown::Rendered>(markdown::render(text, options));
  auto rendered = kept.rendered;
  memo().keep(site, text, std::move(kept));
  return rendered;
}

std::string markdownHtml(const model::Site& site, std::string_view text,
                         const RenderedText* given) {
  auto rendered = given && given->text == text ? given->rendered : renderMarkdown(site, text);
  return rendered->tooLong ? linkPages(site, text) : rendered->html;
}

RenderedText addMarkdownValues(const model::Site& site, std::string_view text,
                               platform::templates::Sections& sections,
                               platform::templates::Lists& lists) {
  auto rendered = renderMarkdown(site, text);
  if (rendered->tooLong) sections.emplace_back("too_long_for_markdown");
  std::vector<platform::templates::Data> toc;
  toc.reserve(rendered->toc.size());
  for (const markdown::Heading& heading : rendered->toc)
    toc.push_back({{"level", std::to_string(heading.level)},
                   {"text", heading.text},
                   {"anchor", heading.anchor}});
  lists.emplace_back("toc", std::move(toc));
  return {text, std::move(rendered)};
}

void addMarkdownModifier() {
  [[maybe_unused]] static const bool added = (platform::templates::AddModifier("x-markdown"), true);
}

}  // namespace controller
