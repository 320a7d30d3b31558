// The About box (template 100): the program's name and version beside its
// icon, closed with OK or Escape.
#pragma once
#include "app/qt/dialog_builder.h"

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QWidget* GetDlgItem(int id) const { return m_controls.Item(id); }

private:
    dlg::CDialogControls m_controls;
};
