#include "app/qt/about_dlg.h"

#include "app/qt/app_icon.h"
#include "app/resource_ids.h"

#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    dlg::BuildDialog(*this, dlg::AboutDialogTemplate(), AppIcon(), m_controls);
    if (auto* ok = qobject_cast<QPushButton*>(m_controls.Item(res::IDOK)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
