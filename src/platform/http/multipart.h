// MultipartFormParser: reads a multipart/form-data body in pieces of any size as they arrive.
// It keeps the fields (parts without a filename) in memory and lets file parts pass without
// keeping them (or hands their content to a sink as it arrives), so an upload costs no memory
// however large it is. Lines may end in CR LF or a
// bare LF; the preamble, transport padding and epilogue are accepted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http/limits.h"
#include "platform/http/values.h"

namespace platform::http {

// Where the content of file parts goes as it arrives: a temporary file, say.
class FilePartSink {
 public:
  virtual ~FilePartSink() = default;
  // A file part sent for the form field field begins, named filename by the client; a failure
  // fails the body.
  virtual Error beginFile(std::string_view field, std::string_view filename) = 0;
  // The next bytes of its content; a failure fails the body.
  virtual Error fileBytes(std::string_view bytes) = 0;
  // The part has ended: its delimiter was read. Not called for a body that fails first.
  virtual Error endFile() = 0;
};

class MultipartFormParser {
 public:
  // Parses a body whose parts are separated by boundary; the fields may hold up to maxFieldBytes
  // bytes in all, names and values, their part headers up to maxHeaderBytes, and there may be
  // up to maxFields of them.
  MultipartFormParser(std::string_view boundary, std::size_t maxFieldBytes,
                      std::size_t maxHeaderBytes = Limits{}.maxMultipartHeaderBytes,
                      std::size_t maxFields = Limits{}.maxFormFields);

  // Parses the next piece of the body; returns the failure once the body is malformed
  // ("multipart: ...") or too large ("multipart: message too large", "multipart: too many
  // fields"). Pieces after the closing delimiter are ignored.
  Error feed(std::string_view piece);

  // Ends the body; returns "multipart: NextPart: EOF" when it stopped before its closing delimiter.
  Error finish();

  // True once the closing delimiter has been read: nothing after it matters.
  bool done() const { return phase_ == Phase::done; }

  // The fields of the parts read to their end, in the order they were sent.
  Values& fields() { return fields_; }

  // The bytes kept so far for fields and part headers, and the buffers the fields outgrew on
  // the way: what the body costs in memory.
  std::size_t keptBytes() const { return fieldBytes_ + headerBytes_ + outgrownBytes_; }

  // True when the body failed for holding more than maxFields fields.
  bool tooManyFields() const { return tooManyFields_; }

  // Hands the content of the file parts from now on to sink (which must outlive the parse)
  // rather than letting it pass.
  void sendFilesTo(FilePartSink* sink) { sink_ = sink; }

 private:
  enum class Phase {
    preamble,       // before the first delimiter
    partBody,       // in a part's content
    delimiterEnd,   // a delimiter matched: it counts only if space, a line end or "--" follows
    delimiterDash,  // the delimiter is followed by one "-"
    delimiterLine,  // a delimiter counted: padding up to its line end
    headers,        // a part's header lines
    done,           // after the closing delimiter
  };

  // Each step consumes bytes of piece from i and returns where it stopped.
  std::size_t scanContent(std::string_view piece, std::size_t i);
  std::size_t readDelimiterEnd(std::string_view piece, std::size_t i);
  std::size_t readDelimiterLine(std::string_view piece, std::size_t i);
  std::size_t readHeaders(std::string_view piece, std::size_t i);

  void step(char c);
  void fallBack();
  void rejectDelimiter();
  void emitContent(std::string_view bytes);
  void keep(std::string_view bytes);
  void beginPart(std::string_view headerBlock);
  void endPart();

  std::string delimiter_;            // "\n--" + boundary; a CR before it is dropped with it
  std::vector<std::size_t> border_;  // border_[k]: the longest proper border of delimiter_[0, k)
  std::size_t maxFieldBytes_;
  std::size_t maxHeaderBytes_;
  std::size_t maxFields_;

  Phase phase_ = Phase::preamble;
  Error error_;
  std::size_t matched_ = 1;       // bytes of delimiter_ matched, held back from the content
  bool virtualNewline_ = true;    // the held "\n" was assumed, not read (at a content start)
  std::optional<char> lastByte_;  // the content's last byte, held back: it may be the CR
  bool sawCR_ = false;            // the delimiter line's CR has been read

  std::string header_;  // the current part's header lines so far
  std::size_t lineStart_ = 0;
  std::size_t headerBytes_ = 0;

  bool inPart_ = false;
  bool keeping_ = false;  // the current part is a field, not a file
  FilePartSink* sink_ = nullptr;
  bool sinking_ = false;  // the current part is a file whose content goes to sink_
  std::pair<std::string, std::string> field_;
  std::size_t fieldBytes_ = 0;
  std::size_t outgrownBytes_ = 0;  // the buffers of field values left behind as they grew
  bool tooManyFields_ = false;
  Values fields_;
};

}  // namespace platform::http
