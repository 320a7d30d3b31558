/*
 * Builds the About box from its template, connects OK to accept, and then adds a sunken edge. The
 * edge comes last because it shifts the controls already built and enlarges the finished dialog.
 */
#include "app/qt/about_dlg.h"

#include "app/qt/app_icon.h"
#include "app/resource_ids.h"

#include <QFrame>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    // CustomizeWindowHint turns off the default title bar hints, leaving those listed.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    dlg::BuildDialog(*this, dlg::AboutDialogTemplate(), AppIcon(), m_controls);
    if (auto* ok = qobject_cast<QPushButton*>(m_controls.Item(res::IDOK)))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    AddClientEdge();
}

void CAboutDlg::AddClientEdge()
{
    // The template's box has a sunken client edge (WS_EX_CLIENTEDGE): a
    // sunken panel around the template's area, which the window grows by.
    m_clientEdge = new QFrame(this);
    m_clientEdge->setObjectName(QStringLiteral("clientEdge"));
    m_clientEdge->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    m_clientEdge->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int edge = m_clientEdge->frameWidth();
    // With an edge of 2, a control at (11, 17) moves to (13, 19) and the dialog grows by 4 each
    // way.
    for (const dlg::CDialogControls::Entry& entry : m_controls.Entries())
        entry.control->move(entry.control->pos() + QPoint(edge, edge));
    setFixedSize(size() + QSize(2 * edge, 2 * edge));
    // Must follow the resize, since rect() is then the enlarged area.
    m_clientEdge->setGeometry(rect());
    // The panel was created after the controls and would otherwise cover them.
    m_clientEdge->lower();
}
