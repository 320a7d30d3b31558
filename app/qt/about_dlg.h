// The About box (template 100): the program's name and version beside its
// icon, closed with OK or Escape, inside a sunken client edge.
#pragma once
#include "app/qt/dialog_builder.h"

#include <QDialog>

class QFrame;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QWidget* GetDlgItem(int id) const { return m_controls.Item(id); }
    // The sunken edge around the template's area.
    const QFrame* ClientEdge() const { return m_clientEdge; }

private:
    void AddClientEdge();

    dlg::CDialogControls m_controls;
    QFrame* m_clientEdge = nullptr;  // a child: the dialog owns it
};
