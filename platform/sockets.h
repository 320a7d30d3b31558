// The sockets library of the system, started once for the whole process
// before the first socket or name lookup (Winsock 2.2 on Windows; nothing to
// start on Linux) and ended when the process ends.
#pragma once

namespace platform {

// True when sockets can be used. Cheap after the first call; any thread.
bool StartSockets();

}  // namespace platform
