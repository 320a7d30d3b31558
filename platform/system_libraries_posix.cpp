/*
 * Succeeds at once and leaves the failure text untouched.
 */
#include "platform/system_libraries.h"

namespace platform {

bool PrepareSystemLibraries(std::string&) { return true; }

}  // namespace platform
