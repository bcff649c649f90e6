#include "platform/smtp/mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>

#include "platform/mutex.h"

namespace platform::mime {
namespace {

// One call into GMime at a time. GMime promises nothing for threads, and glib's allocator
// synchronises through futexes that thread checkers can't see; the calls take microseconds. The
// first call readies GMime's tables.
platform::Mutex& gmime() {
  // Never destroyed: another thread may still be formatting a mail while the process exits.
  static platform::Mutex& mutex = *[] {
    g_mime_init();
    return new platform::Mutex;
  }();
  return mutex;
}

// Addresses as the standard writes them, without the lenient forms old mailers sent.
GMimeParserOptions* strictAddresses() {
  // Never destroyed: another thread may still be parsing while the process exits.
  static GMimeParserOptions* options = [] {
    GMimeParserOptions* o = g_mime_parser_options_new();
    g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_STRICT);
    return o;
  }();
  return options;
}

struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

std::string take(char* text) {
  GString owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// GMime writes LF line ends; mail on the wire has CR LF.
std::string withCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

constexpr std::size_t maxAddressBytes = 256;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::optional<std::string> mailbox(std::string_view text) {
  // No address is longer (RFC 5321's limit for a path); this also bounds what GMime's parser
  // loses on some malformed lists.
  if (text.size() > maxAddressBytes) return std::nullopt;
  if (std::ranges::any_of(text, [](char c) { return isControl(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  std::string input(text);
  platform::MutexLock lock(gmime());
  if (!g_utf8_validate(input.data(), static_cast<gssize>(input.size()), nullptr))
    return std::nullopt;
  InternetAddressList* list = internet_address_list_parse(strictAddresses(), input.c_str());
  if (list == nullptr) return std::nullopt;
  std::optional<std::string> header;
  InternetAddress* address = internet_address_list_length(list) == 1
                                 ? internet_address_list_get_address(list, 0)
                                 : nullptr;
  if (address != nullptr && INTERNET_ADDRESS_IS_MAILBOX(address)) {
    std::string_view mailbox =
        internet_address_mailbox_get_idn_addr(INTERNET_ADDRESS_MAILBOX(address));
    std::size_t at = mailbox.rfind('@');
    bool ascii =
        std::ranges::all_of(mailbox, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && at != mailbox.npos && at > 0 && at + 1 < mailbox.size()) {
      internet_address_set_charset(address, "utf-8");
      header = take(internet_address_list_to_string(list, nullptr, TRUE));
    }
  }
  g_object_unref(list);
  return header;
}

std::string unstructuredField(std::string_view name, std::string_view text) {
  platform::MutexLock lock(gmime());
  std::string clean = take(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  std::ranges::replace_if(
      clean, [](char c) { return isControl(static_cast<unsigned char>(c)); }, ' ');
  std::string encoded = take(g_mime_utils_header_encode_text(nullptr, clean.c_str(), "utf-8"));
  std::string line = std::string(name) + ": " + encoded;
  return withCrLf(take(g_mime_utils_unstructured_header_fold(nullptr, nullptr, line.c_str())));
}

std::string field(std::string_view name, std::string_view value) {
  platform::MutexLock lock(gmime());
  std::string line = std::string(name) + ": " + std::string(value);
  return withCrLf(take(g_mime_utils_structured_header_fold(nullptr, nullptr, line.c_str())));
}

std::string date(std::time_t t) {
  platform::MutexLock lock(gmime());
  GDateTime* local = g_date_time_new_from_unix_local(static_cast<gint64>(t));
  std::string value = take(g_mime_utils_header_format_date(local));
  g_date_time_unref(local);
  return value;
}

std::string messageId(std::string_view domain) {
  platform::MutexLock lock(gmime());
  return "<" + take(g_mime_utils_generate_message_id(std::string(domain).c_str())) + ">";
}

std::string quotedPrintable(std::string_view text) {
  platform::MutexLock lock(gmime());
  // Every line end as one LF, which the encoder takes for a hard line break.
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i] == '\r' ? '\n' : text[i];
  }
  std::string out(GMIME_QP_ENCODE_LEN(lines.size()), '\0');
  int state = -1;
  guint32 save = 0;
  std::size_t n = g_mime_encoding_quoted_encode_close(
      reinterpret_cast<const unsigned char*>(lines.data()), lines.size(),
      reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return withCrLf(out);
}

}  // namespace platform::mime
