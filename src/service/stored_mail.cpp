/*
 * Turns a Mail into one text and back. Writer and reader both walk fieldNames in order, so a
 * field's index there is also its index in values. Each length comes before its bytes, so a value
 * may itself hold line feeds or text that looks like another field. A missing, misnamed or
 * reordered field makes the whole parse fail.
 */
#include "service/stored_mail.h"

#include <array>
#include <charconv>
#include <optional>

namespace service {
namespace {

constexpr std::string_view formatLine = "brindle mail 1\n";
// parseStoredMail takes the date from index 3; changing a name or the order makes texts already
// stored unreadable.
constexpr std::array<std::string_view, 5> fieldNames = {"from", "message", "site", "date",
                                                        "message-id"};

// "from" with "Ann" appends "from 3\nAnn\n".
void put(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(" ").append(std::to_string(value.size())).append("\n");
  out.append(value).append("\n");
}

// The value of the field name at the start of text, which then moves past it.
std::optional<std::string_view> take(std::string_view& text, std::string_view name) {
  // Requiring the space keeps "message" from matching "message-id 5".
  if (!text.starts_with(name) || text.substr(name.size()).substr(0, 1) != " ") return std::nullopt;
  text.remove_prefix(name.size() + 1);
  std::size_t size = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  // The end of text is tested before *end is read, since the digits may run up to it.
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '\n')
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  if (text.size() < size + 1 || text[size] != '\n') return std::nullopt;
  std::string_view value = text.substr(0, size);
  text.remove_prefix(size + 1);
  return value;
}

}  // namespace

std::string storedForm(const Mail& m) {
  std::string out(formatLine);
  const std::string date = std::to_string(m.date);
  // date is a named local because values only views its characters.
  const std::array<std::string_view, 5> values = {m.from, m.message, m.site, date, m.messageId};
  for (std::size_t i = 0; i < fieldNames.size(); ++i) put(out, fieldNames[i], values[i]);
  return out;
}

platform::Result<Mail> parseStoredMail(std::string_view text) {
  const platform::Error malformed("outbox: not a kept message");
  if (!text.starts_with(formatLine)) return std::unexpected(malformed);
  text.remove_prefix(formatLine.size());
  std::array<std::string_view, 5> values;
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    std::optional<std::string_view> value = take(text, fieldNames[i]);
    if (!value) return std::unexpected(malformed);
    values[i] = *value;
  }
  std::time_t date = 0;
  auto [end, ec] = std::from_chars(values[3].data(), values[3].data() + values[3].size(), date);
  // "12x" parses as 12 but leaves end at the x, so it is refused, as are bytes after the last
  // field.
  if (!text.empty() || ec != std::errc() || end != values[3].data() + values[3].size())
    return std::unexpected(malformed);
  return Mail{std::string(values[0]), std::string(values[1]), std::string(values[2]), date,
              std::string(values[4])};
}

}  // namespace service
