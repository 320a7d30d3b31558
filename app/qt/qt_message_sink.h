// Message boxes for the links' failures and the window's questions. Links
// report from the window's thread; a report from any other thread is shown
// later on the window's thread, so the reporting thread never waits on the
// user.
#pragma once
#include "platform/message_sink.h"

#include <QPointer>
#include <QWidget>

class CQtMessageSink final : public platform::IMessageSink {
public:
    // Questions are owned by this window (messages have no owner, as the
    // links' boxes never had one).
    void SetOwner(QWidget* owner) { m_owner = owner; }

    void Show(const std::string& text, const std::string& caption, platform::MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, bool defaultYes) override;

private:
    QPointer<QWidget> m_owner;
};
