#include "app/log_file.h"

#include <QFile>
#include <QSaveFile>

bool WriteLogFile(const std::string& path, const std::string& text, std::string& error)
{
    // The text goes to a temporary file beside the target, which replaces
    // the target only once it is complete: a full disk or a cancelled write
    // leaves an older log of that name as it was.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString().toStdString();
        return false;
    }
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size || !file.commit()) {
        error = file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    return true;
}
