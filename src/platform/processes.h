#pragma once

#include <QtGlobal>

namespace Processes {

// Whether a process with this id exists (one of another user's counts too).
// False for ids of 0 or less, which name process groups, not processes.
bool exists(qint64 pid);

} // namespace Processes
