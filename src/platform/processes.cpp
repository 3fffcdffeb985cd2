#include "platform/processes.h"

#include <cerrno>
#include <climits>
#include <signal.h>

namespace Processes {

bool exists(qint64 pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // Signal 0 only checks; EPERM means the process is there but not ours.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace Processes
