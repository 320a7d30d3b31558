/*
 * Turns the program's messages and questions into modal Qt boxes, choosing the way by the calling
 * thread. On the window's thread Show returns once the box is closed; on another it queues the box
 * and returns at once; with no application object it prints to stderr. AskYesNo needs an answer on
 * the spot, so it never queues.
 */
#include "app/qt/qt_message_sink.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>

namespace {

QMessageBox::Icon IconOf(platform::MessageIcon icon)
{
    switch (icon) {
    case platform::MessageIcon::Error:
        return QMessageBox::Critical;
    case platform::MessageIcon::Question:
        return QMessageBox::Question;
    case platform::MessageIcon::Information:
        return QMessageBox::Information;
    case platform::MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

bool OnGuiThread()
{
    // Without an application object there is no window thread, so the answer is false and no box
    // is tried.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void ShowBox(const QString& text, const QString& caption, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

void CQtMessageSink::Show(const std::string& text, const std::string& caption, platform::MessageIcon icon)
{
    // A box without a caption of its own is titled "Error", as on the desktop.
    const QString title = caption.empty() ? QStringLiteral("Error") : QString::fromStdString(caption);
    const QString body = QString::fromStdString(text);
    const QMessageBox::Icon boxIcon = IconOf(icon);
    if (OnGuiThread()) {
        ShowBox(body, title, boxIcon);
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The lambda holds copies of the strings, since Show may have returned by the time the box
        // opens.
        QMetaObject::invokeMethod(app, [body, title, boxIcon] { ShowBox(body, title, boxIcon); }, Qt::QueuedConnection);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), body.toLocal8Bit().constData());
}

bool CQtMessageSink::AskYesNo(const std::string& text, const std::string& caption, bool defaultYes)
{
    if (!OnGuiThread())
        return false;  // nobody can answer here without blocking that thread
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, m_owner.data());
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    // Only Yes counts: closing the box with Escape gives false, whatever the default button.
    return box.exec() == QMessageBox::Yes;
}
