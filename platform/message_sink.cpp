/*
 * Sends messages through one process-wide atomic pointer, with a stderr sink standing in while it
 * is null. The pointer does not own its sink, so a sink must outlive its time in force.
 */
#include "platform/message_sink.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

class StderrSink final : public IMessageSink {
public:
    void Show(const std::string& text, const std::string& caption, MessageIcon) override
    {
        if (caption.empty())
            std::fprintf(stderr, "%s\n", text.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    bool AskYesNo(const std::string&, const std::string&, bool) override { return false; }
};

StderrSink g_stderrSink;
std::atomic<IMessageSink*> g_sink{nullptr};

}  // namespace

IMessageSink& MessageSink()
{
    // Loaded once: a second load could see null after a concurrent SetMessageSink.
    IMessageSink* sink = g_sink.load();
    return sink ? *sink : g_stderrSink;
}

IMessageSink* SetMessageSink(IMessageSink* sink)
{
    return g_sink.exchange(sink);
}

void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon)
{
    MessageSink().Show(text, caption, icon);
}

}  // namespace platform
