/*
 * Stores one folder per kind of file dialog in the user's settings and hands it back only while it
 * is still a directory; otherwise the caller gets an empty string.
 */
#include "app/qt/recent_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

QString KeyOf(RecentFolder kind)
{
    return kind == RecentFolder::Image ? QStringLiteral("folders/image") : QStringLiteral("folders/log");
}

QSettings UserSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vexlo"), QStringLiteral("vexlo"));
}

}  // namespace

QString LastFolder(RecentFolder kind)
{
    const QString folder = UserSettings().value(KeyOf(kind)).toString();
    // A folder removed or unmounted since is no place to open a dialog in.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    return folder;
}

void RememberFolderOf(RecentFolder kind, const std::string& filePath)
{
    // absolutePath() drops the file name: /home/u/fw.hex gives /home/u, and a bare fw.hex gives
    // the current directory.
    const QString folder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(filePath))).absolutePath();
    UserSettings().setValue(KeyOf(kind), folder);
}
