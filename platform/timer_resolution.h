// The resolution of the system's timers while the loader works. The
// engine's worker pauses 1 ms between idle cycles and the links wait a few
// milliseconds; on Windows the default timer tick is about 15.6 ms, which
// would stretch each of those waits to a whole tick. While an object of
// this class lives, the process asks for 1 ms timers (Linux timers are
// fine-grained already: nothing to do there).
#pragma once

namespace platform {

class CFineTimerScope {
public:
    CFineTimerScope();
    ~CFineTimerScope();
    CFineTimerScope(const CFineTimerScope&) = delete;
    CFineTimerScope& operator=(const CFineTimerScope&) = delete;

private:
    bool m_raised = false;
};

}  // namespace platform
