// Looks at the engine's current request from a test: its frame as sent, and
// the body that frame carries, read back with the tests' own unframing.
#pragma once
#include "protocol/flash_engine.h"
#include "tests/core/frame_check.h"

#include <optional>

namespace vexlo_test {

inline Bytes CurrentFrame(const CFlashEngine& engine)
{
    return Bytes(engine.m_frame, engine.m_frame + engine.m_frameLength);
}

// The body (command byte and payload) of the current frame; nothing when
// the frame is not one whole frame with a good CRC.
inline std::optional<Bytes> CurrentBody(const CFlashEngine& engine)
{
    return Unframe(CurrentFrame(engine));
}

}  // namespace vexlo_test
