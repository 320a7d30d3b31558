// The command-line loader's notification target: the worker posts, the main
// thread waits for the next message with a deadline.
#pragma once
#include "platform/notify.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

struct Notification {
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::vector<std::uint8_t> payload;
};

class CNotifyQueue final : public platform::INotifyTarget {
public:
    void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back({message, wParam, std::move(payload)});
        }
        m_ready.notify_all();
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
