// The free space of a file system, and the reserve a site keeps on the one it writes to: once
// no more than the reserve is free, writes that grow the site are refused, so that no visitor
// can fill the disk, while the log, the index's journal and the system itself still find room.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace platform {

struct DiskSpace {
  std::uint64_t available = 0;  // bytes a process without privileges may still take
  std::uint64_t size = 0;       // the file system's bytes in all
};

// The space of the file system that holds folder; "statvfs folder: reason" when it can't be
// told.
Result<DiskSpace> diskSpace(const std::string& folder);

struct DiskReserve {
  // The share of the file system kept free, and its most in bytes: 5 %, at most 1 GiB, which
  // leaves a large disk's owner nearly all of it and a small one's room to notice.
  unsigned percent = 5;
  std::uint64_t maxBytes = std::uint64_t(1) << 30;

  // The bytes kept free on a file system of size bytes.
  std::uint64_t bytesFor(std::uint64_t size) const;
};

// Ok when a write that grows folder may go ahead: more than the reserve is free on its file
// system. Otherwise a noSpace error that says why ("data: 0.3 MiB free, not more than the
// reserve of 0.4 MiB"), or the failure to tell. A folder that isn't there has room: the write
// that follows fails with an error of its own.
Error checkRoomToGrow(const std::string& folder, const DiskReserve& reserve = {});

}  // namespace platform
