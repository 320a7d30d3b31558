#include "app/qt_file_chooser.h"

#include <QFile>
#include <QFileDialog>

std::optional<std::string> CQtFileChooser::ChooseOpenFile(const std::string& filter)
{
    const QString path = QFileDialog::getOpenFileName(m_owner.data(), QString(), QString(), QString::fromStdString(filter));
    if (path.isEmpty())
        return std::nullopt;
    // The file is opened by its name in the system's encoding.
    return QFile::encodeName(path).toStdString();
}
