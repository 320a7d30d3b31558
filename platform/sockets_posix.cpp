/*
 * Reports success without any work, since POSIX sockets need no start.
 */
#include "platform/sockets.h"

namespace platform {

bool StartSockets() { return true; }

}  // namespace platform
