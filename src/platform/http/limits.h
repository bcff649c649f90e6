// Limits: the HTTP server's time limits and sizes, in one value given to the server, so the
// numbers live in one place and tests can shorten them.
#pragma once

#include <chrono>
#include <cstddef>

namespace platform::http {

struct Limits {
  using Duration = std::chrono::steady_clock::duration;

  // A client may idle this long between requests.
  Duration idle = std::chrono::seconds(60);
  // Once a request's first bytes arrive, its whole head must follow within this time.
  Duration head = std::chrono::seconds(10);
  // A body read or a response write that makes no progress for this long fails.
  Duration progress = std::chrono::seconds(60);
  // After the last response, unread input is discarded this long before closing, so that the
  // close does not reset the connection before the client has read the response; at most
  // maxLingerBytes of it.
  Duration linger = std::chrono::seconds(1);
  std::size_t maxLingerBytes = 1 << 20;

  // A body must arrive within this time, plus one second for every bodyBytesPerSecond bytes
  // received, however steadily it trickles in; and never in more than longestBody, so that the
  // memory a body holds is not kept long by one that comes fast and then trickles (the longest
  // form body, 32 MiB, needs about 1 Mbit/s).
  Duration body = std::chrono::seconds(60);
  std::size_t bodyBytesPerSecond = 16 << 10;
  Duration longestBody = std::chrono::minutes(5);

  // Input is read from the socket, and a body handed to its parser, this many bytes at a time.
  std::size_t readBytes = 16 << 10;

  // A request head larger than this is refused with 431.
  std::size_t maxHeaderBytes = (1 << 20) + 4096;
  // A request target longer than this is refused with 414: every redirect built from it (three
  // bytes for each escaped one) must still fit in one header field.
  std::size_t maxTargetBytes = 16 << 10;
  // A framing line of a chunked body (the chunk size with its extensions, or the trailer
  // section) longer than this is refused with 400.
  std::size_t maxChunkLineBytes = 4 << 10;
  // A body the handler left unread is discarded up to this size to keep the connection; a
  // longer one closes it.
  std::size_t maxDrainBytes = 256 << 10;

  // A URL-encoded body may hold this many bytes.
  std::size_t maxUrlEncodedBodyBytes = 10485760;
  // The fields of a multipart body may hold this many bytes in all, names and values, and
  // their part headers this many.
  std::size_t maxMultipartFieldBytes = 32 << 20;
  std::size_t maxMultipartHeaderBytes = 10 << 20;
  // An upload's body (the file and the form around it) may hold this many bytes: 20 MiB, the
  // client_max_body_size the shipped nginx gives the upload route. A larger one is refused with
  // 413, and one whose Content-Length says so is not read at all.
  std::size_t maxUploadBodyBytes = 20 << 20;
  // A form body (URL-encoded or multipart) with more fields than this is refused with 400, so
  // that tiny fields can't cost many times the bytes they take on the wire.
  std::size_t maxFormFields = 1000;

  // All requests of the process together hold at most this many body bytes in memory; a request
  // that would take more is refused with 503 and a Retry-After of retryBusyAfter.
  std::size_t maxBodyBytesHeld = 256 << 20;
  std::chrono::seconds retryBusyAfter = std::chrono::seconds(5);

  // --- The server's capacity ---

  // At most this many connections are open at once: at the cap the listener stops accepting
  // until one of them closes (those that wait stay in the system's backlog), rather than running
  // into the open-file limit.
  std::size_t maxConnections = 50'000;
};

}  // namespace platform::http
