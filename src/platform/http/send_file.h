// Sending a file's bytes to a client without copying them through the process: the kernel
// moves them from the page cache to the socket (sendfile(2)), for file bodies of any size in
// constant memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "platform/error.h"
#include "platform/task.h"

namespace platform::http {

// Writes count bytes of the file fd, from offset on, to the connected socket. While the
// socket's send buffer is full it waits until it may write, at most progress each time, and
// fails with "sendfile: connection timed out" past that. A file that ends before the range
// fails with "sendfile: the file ended before its range"; another failure reads
// "sendfile: reason". The socket is left in non-blocking mode, as Asio's own operations leave it.
// sendfile raises SIGPIPE on a connection the client closed: the process must ignore it.
Task<Error> sendFileRange(asio::ip::tcp::socket& socket, int fd, std::uint64_t offset,
                          std::uint64_t count, std::chrono::steady_clock::duration progress);

// sendFileRange after head, the response's head, which is held back to share the network's
// packets with the file's first bytes. Fails as sendFileRange does.
Task<Error> sendHeadAndFileRange(asio::ip::tcp::socket& socket, std::string_view head, int fd,
                                 std::uint64_t offset, std::uint64_t count,
                                 std::chrono::steady_clock::duration progress);

}  // namespace platform::http
