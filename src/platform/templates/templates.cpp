#include "platform/templates/templates.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>
#include <ctemplate/template_emitter.h>
#include <ctemplate/template_modifiers.h>

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <unordered_map>

#include "platform/fs/file.h"
#include "platform/log.h"
#include "platform/mutex.h"

namespace platform::templates {
namespace {

// The engine reports problems on std::cerr. While a render runs on a thread, what it writes
// there is collected for that render's error; anything written outside a render goes to the log
// one line at a time, so nothing reaches standard error unformatted.
thread_local std::string* captureTarget = nullptr;

class DiagnosticsBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      char c = traits_type::to_char_type(ch);
      xsputn(&c, 1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (captureTarget) {
      captureTarget->append(s, static_cast<std::size_t>(n));
      return n;
    }
    thread_local std::string pending;
    pending.append(s, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      log::print(std::string_view(pending).substr(0, newline));
      pending.erase(0, newline + 1);
    }
    return n;
  }
};

// Installs the buffer once. It is never destroyed: the streams' own teardown at exit still
// flushes through std::cerr's buffer.
void routeDiagnostics() {
  [[maybe_unused]] static const bool installed = (std::cerr.rdbuf(new DiagnosticsBuffer), true);
}

// Collects the engine's diagnostics for the current scope.
class Capture {
 public:
  Capture() {
    routeDiagnostics();
    captureTarget = &text_;
  }
  ~Capture() { captureTarget = nullptr; }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // What the engine said, one line per message, without "ERROR: " noise or trailing newline.
  std::string text() const {
    std::string out = text_;
    for (std::string_view noise : {"ERROR: Template : ", "ERROR: "}) {
      for (std::size_t at; (at = out.find(noise)) != std::string::npos;)
        out.erase(at, noise.size());
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  std::string text_;
};

constexpr std::string_view pragmaStart = "{{%AUTOESCAPE";

// The file's text with auto-escaping in context ("HTML", "XML"), or why it can't be used so. Plain
// text (context "") is put out as it is, and may name no context.
Result<std::string> withContext(const std::string& path, std::string text,
                                std::string_view context) {
  if (context.empty()) {
    if (text.starts_with(pragmaStart))
      return std::unexpected(Error(path + ": plain text takes no AUTOESCAPE pragma"));
    return text;
  }
  const std::string wanted = "context=\"" + std::string(context) + "\"";
  if (!text.starts_with(pragmaStart)) return "{{%AUTOESCAPE " + wanted + "}}" + text;
  std::size_t end = text.find("}}");
  std::string_view pragma = std::string_view(text).substr(0, end);
  if (pragma.find(wanted) == std::string_view::npos)
    return std::unexpected(
        Error(path + ": AUTOESCAPE context must be \"" + std::string(context) + "\""));
  return text;
}

// The templates one event loop's thread has parsed for one escaping context, each under its path
// beside the bytes it was parsed from. A template is parsed again only when the file's bytes
// differ from those: an edit shows on the next render whatever its size or time stamp, and a file
// that fails to parse is parsed (and fails) again on every render until it is mended. Each
// context keeps its own, as the same file parses differently in each.
class ParsedTemplates {
 public:
  explicit ParsedTemplates(std::string_view context) : context_(context) {}

  // Makes the parse of text the template under path; parses only when text is new for path.
  Error use(const std::string& path, std::string text, Capture& capture) {
    // The full comparison alone decides: a hash of the text first would read every byte as
    // well, at several times the cost of comparing them.
    auto known = sources_.find(path);
    if (known != sources_.end()) {
      if (known->second == text) return Error();
      // Entries made from text are never replaced in place: the old one goes first.
      cache_.Delete(path);
      sources_.erase(known);
    }
    auto escaped = withContext(path, text, context_);
    if (!escaped) return escaped.error();
    if (!cache_.StringToTemplateCache(path, *escaped, ctemplate::DO_NOT_STRIP)) {
      cache_.Delete(path);
      std::string why = capture.text();
      return Error(path + ": " + (why.empty() ? "parse error" : why));
    }
    sources_.emplace(path, std::move(text));
    return Error();
  }

  ctemplate::TemplateCache& cache() { return cache_; }

 private:
  std::string_view context_;
  ctemplate::TemplateCache cache_;
  std::unordered_map<std::string, std::string> sources_;  // path: the bytes parsed
};

// This thread's templates in each context: each event loop keeps its own, so no parse is shared
// between threads.
ParsedTemplates& htmlTemplates() {
  thread_local ParsedTemplates parsed("HTML");
  return parsed;
}

ParsedTemplates& xmlTemplates() {
  thread_local ParsedTemplates parsed("XML");
  return parsed;
}

ParsedTemplates& textTemplates() {
  thread_local ParsedTemplates parsed("");
  return parsed;
}

Error parseInto(ParsedTemplates& parsed, const std::string& path, Capture& capture) {
  auto text = readFileOften(path);
  if (!text) return text.error();
  return parsed.use(path, std::move(*text), capture);
}

// Names the engine knows by their id. Given as plain text, a name costs a hash, a process-wide
// lock and a look-up in the engine's table of names on every value set or section shown; for a
// list of thousands of rows that is most of the work, and the threads queue for that lock. Each
// name is entered once for the process (the engine's table points into it for good, so it is
// never freed), and each thread finds the ones it used in a table of its own, without a lock.
// Names come from the code, so they are few; past the bound a name goes the plain way.
constexpr std::size_t maxKnownNames = 4096;

class EnteredNames {
 public:
  static EnteredNames& instance() {
    // Never destroyed: the engine keeps pointing into it.
    static EnteredNames& names = *new EnteredNames;
    return names;
  }

  // name entered in the engine's table with its id, or null past the bound.
  const ctemplate::StaticTemplateString* enter(const std::string& name) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto at = names_.find(name);
    if (at != names_.end()) return &at->second;
    if (names_.size() >= maxKnownNames) return nullptr;
    at = names_.try_emplace(name).first;
    at->second.do_not_use_directly_ = {at->first.data(), at->first.size(), 0};
    // Works the id out and enters the name, as the engine does for a name known at start-up.
    ctemplate::StaticTemplateStringInitializer entered(&at->second);
    return &at->second;
  }

 private:
  Mutex mutex_;
  // A map's keys keep their place, which the engine's table points into.
  std::unordered_map<std::string, ctemplate::StaticTemplateString> names_ GUARDED_BY(mutex_);
};

ctemplate::TemplateString knownName(const std::string& name) {
  // Gone with its thread: it only points into the names entered for the process.
  thread_local std::unordered_map<std::string_view, ctemplate::TemplateString> known;
  auto at = known.find(name);
  if (at != known.end()) return at->second;
  const ctemplate::StaticTemplateString* entered = EnteredNames::instance().enter(name);
  if (!entered) return ctemplate::TemplateString(name);
  std::string_view kept(entered->do_not_use_directly_.ptr_, entered->do_not_use_directly_.length_);
  return known.try_emplace(kept, *entered).first->second;
}

// Values are set without a copy: data outlives the dictionaries of its render.
void setValues(ctemplate::TemplateDictionary& dict, const Data& data) {
  for (const auto& [name, value] : data) dict.SetValueWithoutCopy(knownName(name), value);
}

void setSectionsAndLists(ctemplate::TemplateDictionary& dict, const Sections& sections,
                         const Lists& lists) {
  for (const auto& name : sections) dict.ShowSection(knownName(name));
  for (const List& list : lists) {
    ctemplate::TemplateString section = knownName(list.name);
    for (const Row& row : list.rows) {
      ctemplate::TemplateDictionary& rowDict = *dict.AddSectionDictionary(section);
      setValues(rowDict, row.data);
      setSectionsAndLists(rowDict, row.sections, row.lists);
    }
  }
}

void setAll(ctemplate::TemplateDictionary& dict, const Data& data, const Sections& sections,
            const Lists& lists) {
  setValues(dict, data);
  setSectionsAndLists(dict, sections, lists);
}

Result<std::string> expand(ParsedTemplates& parsed, const std::string& path,
                           ctemplate::TemplateDictionary& dict, Capture& capture,
                           const Modifiers* modifiers = nullptr) {
  // Room for as much as this thread's last render made (up to a bound, so that one huge page
  // does not make every later render take as much), so the output grows without copies.
  constexpr std::size_t maxRoom = 256 << 10;
  thread_local std::size_t lastSize = 0;
  std::string out;
  out.reserve(std::min(lastSize + lastSize / 8, maxRoom));
  ctemplate::PerExpandData perExpand;
  if (modifiers) {
    for (const auto& [name, fn] : modifiers->byName)
      perExpand.InsertForModifiers(name.c_str(), &fn);
  }
  if (!parsed.cache().ExpandWithData(path, ctemplate::DO_NOT_STRIP, &dict, &perExpand, &out)) {
    std::string why = capture.text();
    return std::unexpected(Error(path + ": " + (why.empty() ? "expansion failed" : why)));
  }
  lastSize = out.size();
  return out;
}

// Runs the function that the render gave under the modifier's name.
class FunctionModifier : public ctemplate::TemplateModifier {
 public:
  explicit FunctionModifier(std::string name) : name_(std::move(name)) {}
  void Modify(const char* in, size_t inlen, const ctemplate::PerExpandData* perExpand,
              ctemplate::ExpandEmitter* out, const std::string&) const override {
    std::string_view value(in, inlen);
    const void* given = perExpand ? perExpand->LookupForModifiers(name_.c_str()) : nullptr;
    out->Emit(given ? (*static_cast<const Modifier*>(given))(value) : EscapeText(value));
  }

 private:
  std::string name_;
};

}  // namespace

Result<std::string> render(const std::string& layoutPath, const std::string& pagePath,
                           const Data& data, const Sections& sections, const Lists& lists,
                           const Modifiers* modifiers) {
  Capture capture;
  ParsedTemplates& parsed = htmlTemplates();
  for (const std::string* path : {&layoutPath, &pagePath}) {
    if (Error err = parseInto(parsed, *path, capture)) return std::unexpected(err);
  }
  ctemplate::TemplateDictionary layout("layout");
  // The values once, for the layout and the page it includes; sections apart for each, as a
  // section shown for both would not see the page's lists inside it.
  for (const auto& [name, value] : data)
    layout.SetTemplateGlobalValueWithoutCopy(knownName(name), value);
  setSectionsAndLists(layout, sections, {});
  static const std::string content = "content";
  ctemplate::TemplateDictionary* page = layout.AddIncludeDictionary(knownName(content));
  page->SetFilename(pagePath);
  setSectionsAndLists(*page, sections, lists);
  return expand(parsed, layoutPath, layout, capture, modifiers);
}

namespace {

// The file at path expanded alone, in parsed's context.
Result<std::string> renderAlone(ParsedTemplates& parsed, const std::string& path, const Data& data,
                                const Sections& sections, const Lists& lists) {
  Capture capture;
  if (Error err = parseInto(parsed, path, capture)) return std::unexpected(err);
  ctemplate::TemplateDictionary dict("document");
  setAll(dict, data, sections, lists);
  return expand(parsed, path, dict, capture);
}

}  // namespace

Result<std::string> renderXml(const std::string& path, const Data& data, const Sections& sections,
                              const Lists& lists) {
  return renderAlone(xmlTemplates(), path, data, sections, lists);
}

Result<std::string> renderText(const std::string& path, const Data& data, const Sections& sections,
                               const Lists& lists) {
  return renderAlone(textTemplates(), path, data, sections, lists);
}

void AddModifier(const std::string& modifier) {
  // Never destroyed: the engine keeps it for every later render.
  ctemplate::AddXssSafeModifier(modifier.c_str(), new FunctionModifier(modifier));
}

std::string EscapeText(std::string_view text) {
  std::string out;
  ctemplate::StringEmitter emitter(&out);
  ctemplate::pre_escape.Modify(text.data(), text.size(), nullptr, &emitter, "");
  return out;
}

}  // namespace platform::templates
