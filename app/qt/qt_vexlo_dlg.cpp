#include "app/qt/qt_vexlo_dlg.h"

#include "app/qt/about_dlg.h"
#include "app/qt/app_icon.h"
#include "app/qt/log_edit.h"
#include "app/qt/recent_folder.h"
#include "app/resource_ids.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

using namespace res;

void CQtVexloDlg::DeleteLater::operator()(QObject* object) const
{
    object->deleteLater();
}

CQtVexloDlg::CQtVexloDlg(QWidget* parent) : QDialog(parent), m_hIcon(AppIcon()), m_dlg(*this)
{
    // A fixed dialog frame: title, window menu and close box; no minimise or
    // maximise box, no sizing border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    dlg::BuildDialog(*this, dlg::MainDialogTemplate(), m_hIcon, m_controls);
    for (const dlg::CDialogControls::Entry& entry : m_controls.Entries()) {
        m_peers.push_back(std::make_unique<CQtControlPeer>(entry.control));
        if (entry.item->id != IDC_STATIC)
            m_peerById[entry.item->id] = m_peers.back().get();
    }
    m_fileChooser.SetOwner(this);

    m_dlg.OnInitDialog();

    // The About item: the window's context menu and F1 stand for the window
    // menu of the desktop this dialog was laid out for.
    auto* about = new QShortcut(QKeySequence::HelpContents, this);
    connect(about, &QShortcut::activated, this, [this] { m_dlg.OnSysCommand(IDM_ABOUTBOX); });
    setWindowIcon(m_hIcon);
    setAcceptDrops(true);
    ConnectHandlers();
}

CQtVexloDlg::~CQtVexloDlg()
{
    // The worker stops before anything it could post to goes.
    m_dlg.OnDestroy();
}

CLogEdit* CQtVexloDlg::LogEdit() const
{
    return qobject_cast<CLogEdit*>(GetDlgItem(IDC_LOG));
}

void CQtVexloDlg::ConnectHandlers()
{
    // The message map: a click on a push button or a check box goes to the
    // behaviour's handler of that control's id.
    for (const dlg::CDialogControls::Entry& entry : m_controls.Entries()) {
        const int id = entry.item->id;
        const bool clickable = entry.item->kind == dlg::ItemKind::PushButton ||
                               entry.item->kind == dlg::ItemKind::DefPushButton ||
                               entry.item->kind == dlg::ItemKind::CheckBox;
        if (auto* button = qobject_cast<QAbstractButton*>(entry.control); button && clickable && id != IDC_STATIC)
            connect(button, &QAbstractButton::clicked, this, [this, id] { m_dlg.OnCommand(id); });
    }
    if (CLogEdit* log = LogEdit()) {
        connect(log, &CLogEdit::SaveLogRequested, this, [this] { m_dlg.OnSaveLog(); });
        connect(log, &CLogEdit::ClearLogRequested, this, [this] { m_dlg.OnClearLog(); });
        connect(log, &CLogEdit::AboutRequested, this, [this] { m_dlg.OnSysCommand(IDM_ABOUTBOX); });
    }
}

dlg::IControlPeer* CQtVexloDlg::ControlPeer(int id)
{
    const auto it = m_peerById.find(id);
    return it == m_peerById.end() ? nullptr : it->second;
}

std::vector<dlg::TemplateControl> CQtVexloDlg::TemplateControls()
{
    std::vector<dlg::TemplateControl> controls;
    const auto& entries = m_controls.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        controls.push_back({entries[i].item, m_peers[i].get()});
    return controls;
}

void CQtVexloDlg::SetTimer(unsigned id, unsigned periodMs)
{
    std::unique_ptr<QTimer>& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        connect(timer.get(), &QTimer::timeout, this, [this, id] { m_dlg.OnTimer(id); });
    }
    timer->start(static_cast<int>(periodMs));
}

void CQtVexloDlg::KillTimer(unsigned id)
{
    // Stopped, not deleted: the call may come from the timer's own tick.
    const auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

bool CQtVexloDlg::PostNotification(std::uint32_t message, std::uint32_t wParam,
                                   std::unique_ptr<dlg::NotificationPayload> payload)
{
    // Runs on the worker thread. The queued call owns the payload: handled
    // on the window's thread, or deleted with the call when the window goes
    // first.
    std::shared_ptr<const dlg::NotificationPayload> owned(std::move(payload));
    return QMetaObject::invokeMethod(
        this, [this, message, wParam, owned] { m_dlg.OnNotification(message, wParam, *owned); },
        Qt::QueuedConnection);
}

platform::IMessageSink& CQtVexloDlg::Messages()
{
    // The program's sink: the desktop's message boxes (CVexloApp), the
    // links' boxes among them.
    return platform::MessageSink();
}

platform::IFileChooser& CQtVexloDlg::FileChooser()
{
    return m_fileChooser;
}

std::optional<std::string> CQtVexloDlg::ChooseSaveLogFile(const std::string& suggestedName)
{
    // The folder of the last log saved; the first log goes to Documents.
    QString folder = LastFolder(RecentFolder::Log);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    QFileDialog dialog(this, QStringLiteral("Save Log"), QDir(folder).filePath(QString::fromStdString(suggestedName)),
                       QStringLiteral("Text File (*.txt);;All Files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name without a dot becomes a .txt file, as in Windows' dialog, which
    // then asks before it replaces one of that name.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

void CQtVexloDlg::RememberFolderOf(dlg::RecentFolder kind, const std::string& filePath)
{
    ::RememberFolderOf(kind, filePath);
}

void CQtVexloDlg::ShowAboutBox()
{
    CAboutDlg about(this);
    about.exec();
}

void CQtVexloDlg::WatchDeviceChanges(platform::WaitHandle handle)
{
    // On Linux the handle is the udev monitor's descriptor.
    if (handle == platform::kNoWaitHandle)
        return;
    m_deviceWatch.reset(new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read, this));
    connect(m_deviceWatch.get(), &QSocketNotifier::activated, this, [this] { m_dlg.DrainDeviceChanges(); });
}

void CQtVexloDlg::StopWatchingDeviceChanges()
{
    if (!m_deviceWatch)
        return;
    // The watch may be the sender of the signal being handled: it goes once
    // control is back in the event loop, and is quiet until then.
    m_deviceWatch->setEnabled(false);
    m_deviceWatch.reset();
}

bool CQtVexloDlg::IsModalWindowOpen() const
{
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != this;
}

void CQtVexloDlg::EndDialog(int result)
{
    if (result == IDOK)
        QDialog::accept();
    else
        QDialog::reject();
}

void CQtVexloDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(kAboutMenuText));
    about->setShortcut(QKeySequence::HelpContents);
    connect(about, &QAction::triggered, this, [this] { m_dlg.OnSysCommand(IDM_ABOUTBOX); });
    menu.exec(event->globalPos());
}

void CQtVexloDlg::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A focused push button takes Enter, as Windows' dialog manager
        // presses the button with the focus; none is a default button, so
        // the key comes here. From a check box, an edit box or the log it
        // is the OK command.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
        m_dlg.OnCommand(IDOK);
        return;
    }
    QDialog::keyPressEvent(event);  // Escape: reject(), the exit question
}

void CQtVexloDlg::reject()
{
    m_dlg.OnCommand(IDCANCEL);
}

std::optional<std::string> CQtVexloDlg::DroppedHexFile(const QMimeData* data)
{
    // Files on this machine only; which of them is a Hex file to load is the
    // behaviour's rule.
    if (!data || !data->hasUrls())
        return std::nullopt;
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return std::nullopt;
        paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return CVexloDlg::DroppedHexFile(paths);
}

std::optional<std::string> CQtVexloDlg::FileToLoadFromDrop(const QMimeData* data) const
{
    if (!m_dlg.CanTakeDrop())
        return std::nullopt;
    return DroppedHexFile(data);
}

void CQtVexloDlg::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void CQtVexloDlg::dragMoveEvent(QDragMoveEvent* event)
{
    if (FileToLoadFromDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CQtVexloDlg::dropEvent(QDropEvent* event)
{
    // Decided again: the state may have changed since the drag entered (an
    // answer came).
    const std::optional<std::string> path = FileToLoadFromDrop(event->mimeData());
    if (!path || !m_dlg.OnDropHexFile(*path)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}
