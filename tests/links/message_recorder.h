// Records the messages the links show the user, in place of message boxes,
// for as long as it lives.
#pragma once
#include "platform/message_sink.h"

#include <mutex>
#include <string>
#include <vector>

namespace vexlo_test {

struct ShownMessage {
    std::string text;
    std::string caption;
    platform::MessageIcon icon = platform::MessageIcon::None;
};

class MessageRecorder final : public platform::IMessageSink {
public:
    MessageRecorder() : m_previous(platform::SetMessageSink(this)) {}
    ~MessageRecorder() override { platform::SetMessageSink(m_previous); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void Show(const std::string& text, const std::string& caption, platform::MessageIcon icon) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({text, caption, icon});
    }
    bool AskYesNo(const std::string&, const std::string&, bool) override { return false; }

    std::vector<ShownMessage> Shown() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    // The texts shown so far, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const ShownMessage& m : Shown())
            texts.push_back(m.text);
        return texts;
    }

private:
    platform::IMessageSink* m_previous;
    mutable std::mutex m_mutex;
    std::vector<ShownMessage> m_shown;
};

}  // namespace vexlo_test
