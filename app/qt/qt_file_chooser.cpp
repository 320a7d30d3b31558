#include "app/qt/qt_file_chooser.h"

#include "app/qt/recent_folder.h"

#include <QFile>
#include <QFileDialog>

std::optional<std::string> CQtFileChooser::ChooseOpenFile(const std::string& filter)
{
    // Firmware images of one product live together: the dialog opens where
    // the last one came from (the working folder when none is remembered).
    const QString path = QFileDialog::getOpenFileName(m_owner.data(), QString(), LastFolder(RecentFolder::Image),
                                                      QString::fromStdString(filter));
    if (path.isEmpty())
        return std::nullopt;
    // The file is opened by its name in the system's encoding.
    return QFile::encodeName(path).toStdString();
}
