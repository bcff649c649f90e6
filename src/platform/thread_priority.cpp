#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Error lowerThreadPriority() {
  // On Linux the nice value belongs to each thread: the thread's id names this thread alone.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19) != 0)
    return Error("setpriority: " + reasonText(errno));
  return Error();
}

}  // namespace platform
