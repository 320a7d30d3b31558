#include "cli/device_message_sink.h"

#include <cstdio>

namespace {

thread_local CDeviceReport* t_report = nullptr;

class CRoutingSink final : public platform::IMessageSink {
public:
    void Show(const std::string& text, const std::string& caption, platform::MessageIcon)
    {
        const std::string line = caption.empty() ? text : caption + ": " + text;
        if (t_report)
            t_report->LinkMessage(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Nobody answers questions on a production line. Both forms of the
    // question (with and without the default answer) are answered, so the
    // sink fits the interface as it stands.
    bool AskYesNo(const std::string&, const std::string&, bool) { return false; }
    bool AskYesNo(const std::string&, const std::string&) { return false; }
};

}  // namespace

CDeviceMessageScope::CDeviceMessageScope(CDeviceReport& report) : m_previous(t_report)
{
    static CRoutingSink sink;
    static const bool installed = (platform::SetMessageSink(&sink), true);
    (void)installed;
    t_report = &report;
}

CDeviceMessageScope::~CDeviceMessageScope()
{
    t_report = m_previous;
}
