// Every send of a request and the answer taken for it, as the worker does
// them: for a caller that lists each try (vexlo-cli -v) and must not guess
// from the transaction fields, which a quick request passes through between
// two looks.
#pragma once
#include <cstdint>

namespace protocol {

class IRequestTrace {
public:
    virtual ~IRequestTrace() = default;
    // A request frame went out: its command, which send this is (1 for the
    // first) and the tries the request has. Called on the worker's thread
    // with the request lock held: return at once.
    virtual void Sent(std::uint8_t command, std::uint16_t attempt, std::uint16_t tries) = 0;
    // The answer to the request was taken after `attempt` sends; called
    // before the answer is posted and before any follow-up request is built.
    virtual void Answered(std::uint8_t command, std::uint16_t attempt) = 0;
};

}  // namespace protocol
