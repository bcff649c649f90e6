/*
 * Buffers the reply in memory, fixing status and header at the first send.
 */
#include "platform/http/response.h"

namespace platform::http {

void ResponseWriter::writeHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  // A copy, because header() still hands out header_ for editing afterwards.
  sent_ = header_;
}

void ResponseWriter::write(std::string_view bytes) {
  if (status_ == 0) writeHeader(200);
  body_.append(bytes);
}

}  // namespace platform::http
