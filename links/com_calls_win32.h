// The communications calls of the serial link on Windows, gathered in one
// table: the link makes every call on its port through it, so that a test
// can put a port of its own making in the system's place (a port a
// previous program left with handshaking on, a driver that refuses the
// time-outs, an adapter pulled out).
#pragma once
#include <windows.h>

namespace links {

struct ComCalls {
    decltype(&::CreateFileW) createFile;
    decltype(&::SetCommTimeouts) setCommTimeouts;
    decltype(&::GetCommState) getCommState;
    decltype(&::SetCommState) setCommState;
    decltype(&::ReadFile) readFile;
    decltype(&::WriteFile) writeFile;
    decltype(&::PurgeComm) purgeComm;
    decltype(&::CloseHandle) closeHandle;
};

// The calls every serial link makes from now on; nullptr puts the system's
// back. Only while no port is open.
void UseComCalls(const ComCalls* calls);

}  // namespace links
