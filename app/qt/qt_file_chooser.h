// The file choice of "Load Hex File": the desktop's open-file dialog with
// the given filter, opened in the folder of the last image loaded.
#pragma once
#include "platform/file_chooser.h"

#include <QPointer>
#include <QWidget>

class CQtFileChooser final : public platform::IFileChooser {
public:
    void SetOwner(QWidget* owner) { m_owner = owner; }
    std::optional<std::string> ChooseOpenFile(const std::string& filter) override;

private:
    QPointer<QWidget> m_owner;
};
