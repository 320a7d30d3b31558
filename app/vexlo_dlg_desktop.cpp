// What the main window offers beyond its laid-out controls, as a desktop
// application does: a Hex file dropped on it, and the log box's Save Log…
// and Clear Log.
#include "app/vexlo_dlg.h"

#include "app/log_edit.h"
#include "app/log_file.h"
#include "app/recent_folder.h"
#include "platform/message_sink.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

std::optional<std::string> CVexloDlg::DroppedHexFile(const QMimeData* data)
{
    // One file, on this machine, named as the file dialog's filter names a
    // Hex file. Several files would leave open which one is meant.
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return std::nullopt;
    const QUrl url = data->urls().front();
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (!path.endsWith(QStringLiteral(".hex"), Qt::CaseInsensitive))
        return std::nullopt;
    return QFile::encodeName(path).toStdString();
}

std::optional<std::string> CVexloDlg::FileToLoadFromDrop(const QMimeData* data) const
{
    // While an operation runs Load Hex File is disabled: a new image must
    // not replace the one being streamed or verified. While another dialog
    // of the window is open (the file dialog of Load Hex File, a question)
    // the window waits for its answer and takes nothing else.
    const QWidget* modal = QApplication::activeModalWidget();
    if ((modal && modal != this) || !m_loadButton->isEnabled())
        return std::nullopt;
    return DroppedHexFile(data);
}

void CVexloDlg::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void CVexloDlg::dragMoveEvent(QDragMoveEvent* event)
{
    if (FileToLoadFromDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CVexloDlg::dropEvent(QDropEvent* event)
{
    // Decided again: the state may have changed since the drag entered (an
    // answer came).
    const std::optional<std::string> path = FileToLoadFromDrop(event->mimeData());
    if (!path || !OnDropHexFile(*path)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

bool CVexloDlg::OnDropHexFile(const std::string& path)
{
    if (!m_loadButton->isEnabled())
        return false;
    SaveRestoreButtons(kSaveButtons);
    FinishLoad(m_engine.ScanImageFile(path));
    return true;
}

void CVexloDlg::OnSaveLog()
{
    QString folder = LastFolder(RecentFolder::Log);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString name =
        QStringLiteral("vexlo-log-%1.txt").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Log"), QDir(folder).filePath(name),
                                                      QStringLiteral("Text File (*.txt);;All Files (*)"));
    if (path.isEmpty())
        return;
    const std::string chosen = QFile::encodeName(path).toStdString();
    if (SaveLogTo(chosen))
        RememberFolderOf(RecentFolder::Log, chosen);
}

bool CVexloDlg::SaveLogTo(const std::string& path)
{
    std::string error;
    if (WriteLogFile(path, m_logText, error))
        return true;
    platform::ShowMessage("The log could not be saved to " + path + ": " + error, "Save Log",
                          platform::MessageIcon::Error);
    return false;
}

void CVexloDlg::OnClearLog()
{
    ClearLog();
}
