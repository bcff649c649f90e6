#include "platform/smtp/smtp_protocol.h"

namespace platform::smtp {
namespace {

// The value of three ASCII digits, or -1.
int parseCode(std::string_view digits) {
  int code = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

}  // namespace

Result<bool> ReplyReader::add(std::string_view line) {
  if (line.size() < 4 || (line[3] != ' ' && line[3] != '-')) {
    return std::unexpected(Error("short response: " + std::string(line)));
  }
  int code = parseCode(line.substr(0, 3));
  if (code < 100) return std::unexpected(Error("invalid response code: " + std::string(line)));
  if (started_) {
    reply_.text += '\n';
  } else {
    reply_.code = code;
    started_ = true;
  }
  reply_.text += line.substr(4);
  return line[3] == ' ';
}

std::vector<std::string> extensionKeywords(std::string_view ehloText) {
  std::vector<std::string> keywords;
  // The first line only greets; each later line names one extension.
  std::size_t end = ehloText.find('\n');
  while (end != ehloText.npos) {
    std::size_t start = end + 1;
    end = ehloText.find('\n', start);
    std::string_view line = ehloText.substr(start, end == ehloText.npos ? end : end - start);
    std::string_view keyword = line.substr(0, line.find(' '));
    if (!keyword.empty()) keywords.emplace_back(keyword);
  }
  return keywords;
}

std::string dotStuff(std::string_view text) {
  // afterCr is a line start too; an LF right after the CR belongs to its line end.
  enum class State { lineStart, afterCr, inLine };
  State state = State::lineStart;
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 5);
  for (char c : text) {
    if (state == State::afterCr && c == '\n') {
      state = State::lineStart;
      continue;
    }
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      state = c == '\r' ? State::afterCr : State::lineStart;
      continue;
    }
    // A line that begins with a dot would otherwise read as the end of the data.
    if (state != State::inLine && c == '.') out += '.';
    out += c;
    state = State::inLine;
  }
  // The data ends with a line end of its own before the closing dot; an empty text is one empty
  // line.
  if (state == State::inLine || text.empty()) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace platform::smtp
