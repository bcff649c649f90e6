#include "platform/http/multipart.h"

#include <cassert>

#include "platform/ascii.h"
#include "platform/http/media_type.h"

namespace platform::http {
namespace {

constexpr std::string_view tooLarge = "multipart: message too large";

// The value of the Content-Disposition header among a part's header lines (each ending in a
// line feed), or the empty text when there is none; a line that is no header is an error.
Result<std::string> contentDisposition(std::string_view block) {
  const Error malformed("multipart: malformed MIME header line");
  std::string value;
  bool seenHeader = false;
  bool found = false;
  bool inDisposition = false;  // the header being read is the first Content-Disposition
  while (!block.empty()) {
    std::size_t newline = block.find('\n');
    std::string_view line = block.substr(0, newline);
    block.remove_prefix(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {  // a folded line
      if (!seenHeader) return std::unexpected(malformed);
      if (inDisposition) value.append(" ").append(trimOptionalWhitespace(line));
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected(malformed);
    std::string_view name = trimOptionalWhitespace(line.substr(0, colon));
    if (name.empty()) return std::unexpected(malformed);
    seenHeader = true;
    inDisposition = !found && asciiEqualFold(name, "Content-Disposition");
    if (inDisposition) {
      found = true;
      value = trimOptionalWhitespace(line.substr(colon + 1));
    }
  }
  return value;
}

}  // namespace

MultipartFormParser::MultipartFormParser(std::string_view boundary, std::size_t maxFieldBytes,
                                         std::size_t maxHeaderBytes, std::size_t maxFields)
    : delimiter_("\n--"),
      maxFieldBytes_(maxFieldBytes),
      maxHeaderBytes_(maxHeaderBytes),
      maxFields_(maxFields) {
  delimiter_ += boundary;
  // The failure function of the delimiter, so a mismatch never rescans bytes already seen.
  border_.assign(delimiter_.size() + 1, 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < delimiter_.size(); ++i) {
    while (k > 0 && delimiter_[i] != delimiter_[k]) k = border_[k];
    if (delimiter_[i] == delimiter_[k]) ++k;
    border_[i + 1] = k;
  }
}

Error MultipartFormParser::feed(std::string_view piece) {
  std::size_t i = 0;
  while (!error_ && phase_ != Phase::done && i < piece.size()) {
    switch (phase_) {
      case Phase::preamble:
      case Phase::partBody:
        i = scanContent(piece, i);
        break;
      case Phase::delimiterEnd:
      case Phase::delimiterDash:
        i = readDelimiterEnd(piece, i);
        break;
      case Phase::delimiterLine:
        i = readDelimiterLine(piece, i);
        break;
      case Phase::headers:
        i = readHeaders(piece, i);
        break;
      case Phase::done:
        break;
    }
  }
  return error_;
}

Error MultipartFormParser::finish() {
  if (!error_ && phase_ != Phase::done) error_ = Error("multipart: NextPart: EOF");
  return error_;
}

std::size_t MultipartFormParser::scanContent(std::string_view piece, std::size_t i) {
  while (i < piece.size() && !error_ && (phase_ == Phase::preamble || phase_ == Phase::partBody)) {
    if (matched_ == 0) {
      // Nothing held back: everything up to the next line feed is content.
      std::size_t newline = piece.find('\n', i);
      std::size_t end = newline == std::string_view::npos ? piece.size() : newline;
      emitContent(piece.substr(i, end - i));
      i = end;
      if (i == piece.size()) break;
    }
    step(piece[i++]);
  }
  return i;
}

// Advances the delimiter match by one content byte.
void MultipartFormParser::step(char c) {
  // A full match leaves the content phases, so here one more byte can always be compared.
  assert(matched_ < delimiter_.size());
  while (matched_ > 0 && delimiter_[matched_] != c) fallBack();
  if (delimiter_[matched_] != c) {
    emitContent(std::string_view(&c, 1));
    return;
  }
  if (++matched_ == delimiter_.size()) phase_ = Phase::delimiterEnd;
}

// Shortens the match to its longest border; the bytes that drop out of it are content.
void MultipartFormParser::fallBack() {
  assert(matched_ <= delimiter_.size());
  std::size_t kept = border_[matched_];
  std::string_view released(delimiter_.data(), matched_ - kept);
  if (virtualNewline_) {
    released.remove_prefix(1);
    virtualNewline_ = false;
  }
  matched_ = kept;
  emitContent(released);
}

std::size_t MultipartFormParser::readDelimiterEnd(std::string_view piece, std::size_t i) {
  char c = piece[i];
  if (phase_ == Phase::delimiterDash) {
    if (c != '-') {
      rejectDelimiter();
      step('-');
      return i;
    }
    endPart();
    phase_ = Phase::done;
    return i + 1;
  }
  if (c == '-') {
    phase_ = Phase::delimiterDash;
    return i + 1;
  }
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
    endPart();
    phase_ = Phase::delimiterLine;
    sawCR_ = false;
    return i;
  }
  rejectDelimiter();
  return i;
}

// The matched text was followed by something no delimiter is: it was content after all.
void MultipartFormParser::rejectDelimiter() {
  phase_ = inPart_ ? Phase::partBody : Phase::preamble;
  fallBack();
}

std::size_t MultipartFormParser::readDelimiterLine(std::string_view piece, std::size_t i) {
  for (; i < piece.size(); ++i) {
    char c = piece[i];
    if (c == '\n') {
      phase_ = Phase::headers;
      header_.clear();
      lineStart_ = 0;
      return i + 1;
    }
    if (sawCR_ || (c != ' ' && c != '\t' && c != '\r')) {
      error_ = Error("multipart: malformed delimiter line");
      return i;
    }
    sawCR_ = c == '\r';
  }
  return i;
}

std::size_t MultipartFormParser::readHeaders(std::string_view piece, std::size_t i) {
  std::size_t newline = piece.find('\n', i);
  std::size_t end = newline == std::string_view::npos ? piece.size() : newline + 1;
  if (end - i > maxHeaderBytes_ - headerBytes_) {
    error_ = Error(std::string(tooLarge));
    return i;
  }
  headerBytes_ += end - i;
  header_.append(piece.substr(i, end - i));
  if (newline == std::string_view::npos) return end;

  std::string_view line = std::string_view(header_).substr(lineStart_);
  if (line == "\n" || line == "\r\n")
    beginPart(std::string_view(header_).substr(0, lineStart_));
  else
    lineStart_ = header_.size();
  return end;
}

void MultipartFormParser::beginPart(std::string_view headerBlock) {
  Result<std::string> disposition = contentDisposition(headerBlock);
  if (!disposition) {
    error_ = disposition.error();
    return;
  }
  // A part that is not form-data or has no name is no field; one with a filename is a file.
  Result<MediaType> media = parseMediaType(*disposition);
  std::string name = media && media->type == "form-data" ? media->param("name") : "";
  bool isFile = media && !(media->param("filename").empty() && media->param("filename*").empty());
  keeping_ = !name.empty() && !isFile;
  if (isFile && sink_ != nullptr) {
    error_ = sink_->beginFile(name, media->param("filename"));
    if (error_) return;
    sinking_ = true;
  }
  if (keeping_ && fields_.size() == maxFields_) {
    tooManyFields_ = true;
    error_ = Error("multipart: too many fields");
    return;
  }
  if (keeping_) {
    if (name.size() > maxFieldBytes_ - fieldBytes_) {
      error_ = Error(std::string(tooLarge));
      return;
    }
    fieldBytes_ += name.size();
    field_ = {std::move(name), std::string()};
  }
  inPart_ = true;
  phase_ = Phase::partBody;
  // The delimiter may follow the headers at once, as if the empty content had its line feed.
  matched_ = 1;
  virtualNewline_ = true;
  lastByte_.reset();
}

void MultipartFormParser::endPart() {
  if (!inPart_) return;
  // A CR right before the delimiter's line feed belongs to the delimiter.
  if (lastByte_ && *lastByte_ != '\r') keep(std::string_view(&*lastByte_, 1));
  lastByte_.reset();
  if (keeping_ && !error_) fields_.push_back(std::move(field_));
  if (sinking_ && !error_) error_ = sink_->endFile();
  inPart_ = false;
  keeping_ = false;
  sinking_ = false;
}

void MultipartFormParser::emitContent(std::string_view bytes) {
  if (!inPart_ || bytes.empty()) return;
  // The last byte waits: a delimiter may follow it and claim it as its CR.
  if (lastByte_) keep(std::string_view(&*lastByte_, 1));
  keep(bytes.substr(0, bytes.size() - 1));
  lastByte_ = bytes.back();
}

void MultipartFormParser::keep(std::string_view bytes) {
  if (sinking_ && !bytes.empty() && !error_) error_ = sink_->fileBytes(bytes);
  if (!keeping_ || bytes.empty() || error_) return;
  if (bytes.size() > maxFieldBytes_ - fieldBytes_) {
    error_ = Error(std::string(tooLarge));
    return;
  }
  fieldBytes_ += bytes.size();
  std::string& value = field_.second;
  // A value that outgrows its buffer moves, and the allocator keeps the old buffer a while.
  if (value.size() + bytes.size() > value.capacity()) outgrownBytes_ += value.capacity();
  value.append(bytes);
}

}  // namespace platform::http
