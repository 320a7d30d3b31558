// The command-line loader's notification target: the worker posts, the main
// thread waits for the next message with a deadline.
#pragma once
#include "platform/notify.h"
#include "protocol/request_trace.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

struct Notification {
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::vector<std::uint8_t> payload;
    // When it was posted: the time of a traced send or answer.
    std::chrono::steady_clock::time_point at{};
};

// The worker's trace of sends and answers travels in the same queue as its
// notifications, so the session meets them in the order they happened.
// wParam: the command; payload: the try, then the tries (16 bits each, low
// byte first; an answer carries only its try).
inline constexpr std::uint32_t kTraceSent = 0x0480;
inline constexpr std::uint32_t kTraceAnswered = 0x0481;

class CNotifyQueue final : public platform::INotifyTarget, public protocol::IRequestTrace {
public:
    void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back({message, wParam, std::move(payload), std::chrono::steady_clock::now()});
        }
        m_ready.notify_all();
    }

    void Sent(std::uint8_t command, std::uint16_t attempt, std::uint16_t tries) override
    {
        Post(kTraceSent, command,
             {static_cast<std::uint8_t>(attempt & 0xFF), static_cast<std::uint8_t>(attempt >> 8),
              static_cast<std::uint8_t>(tries & 0xFF), static_cast<std::uint8_t>(tries >> 8)});
    }
    void Answered(std::uint8_t command, std::uint16_t attempt) override
    {
        Post(kTraceAnswered, command,
             {static_cast<std::uint8_t>(attempt & 0xFF), static_cast<std::uint8_t>(attempt >> 8)});
    }

    // The next message, or nothing when none came within `timeout`.
    std::optional<Notification> Wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [this] { return !m_queue.empty(); }))
            return std::nullopt;
        Notification n = std::move(m_queue.front());
        m_queue.pop_front();
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Notification> m_queue;
};
