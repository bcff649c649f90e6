// The SMTP client's protocol values, apart from its transport: reading a reply line by line,
// the extension keywords of an EHLO reply, and the bytes of a message's data. No I/O here, so
// the fuzz targets link this file alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::smtp {

// One reply: its code and the texts of its lines joined by LF.
struct Reply {
  int code = 0;
  std::string text;
};

// Collects the lines of one reply.
class ReplyReader {
 public:
  // Takes the next line (without its line end); returns whether the reply is complete, or
  // "short response: " / "invalid response code: " with the line.
  Result<bool> add(std::string_view line);
  // The reply collected so far; its code is the first line's.
  const Reply& reply() const { return reply_; }

 private:
  Reply reply_;
  bool started_ = false;
};

// The extension keywords of an EHLO reply text: each line after the first, up to its first space.
std::vector<std::string> extensionKeywords(std::string_view ehloText);

// The exact bytes sent after DATA for text: every line end (CR LF, a bare CR, a bare LF) sent as
// CR LF, a dot at the start of any line doubled, and the end of data, including the final
// ".\r\n". So no byte of text can end the data early, whatever a relay takes for a line end.
std::string dotStuff(std::string_view text);

}  // namespace platform::smtp
