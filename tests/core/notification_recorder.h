// A notification target for tests: records every post of the engine's
// worker with the time it arrived, and lets the test thread wait for the
// next one with a deadline instead of sleeping.
#pragma once
#include "platform/notify.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vexlo_test {

struct Notification {
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::vector<std::uint8_t> payload;
    std::chrono::steady_clock::time_point at;
};

class NotificationRecorder final : public platform::INotifyTarget {
public:
    // Runs on the posting thread, before the notification is queued: lets a
    // test look at the sender's state at the moment of the post.
    using PostHook = std::function<void(const Notification&)>;

    void SetPostHook(PostHook hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }

    void Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload) override
    {
        Notification n{message, wParam, std::move(payload), std::chrono::steady_clock::now()};
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_hook)
            m_hook(n);
        m_pending.push_back(n);
        m_all.push_back(std::move(n));
        m_changed.notify_all();
    }

    // Takes the oldest notification not yet taken, waiting up to `timeout`.
    std::optional<Notification> WaitNext(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return !m_pending.empty(); }))
            return std::nullopt;
        Notification n = std::move(m_pending.front());
        m_pending.pop_front();
        return n;
    }

    // Everything posted so far, taken or not.
    std::vector<Notification> All() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_all;
    }

    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_all.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    PostHook m_hook;
    std::deque<Notification> m_pending;
    std::vector<Notification> m_all;
};

}  // namespace vexlo_test
