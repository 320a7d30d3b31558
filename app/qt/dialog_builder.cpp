#include "app/qt/dialog_builder.h"

#include "app/qt/ip_address_edit.h"
#include "app/qt/log_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace dlg {

BaseUnits BaseUnitsOf(const QFont& font)
{
    // The average width of the Latin letters, rounded, as dialog units have
    // always been measured.
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy)
{
    // Rounded to the nearest pixel.
    auto mapX = [&](int v) { return (v * units.cx * 2 + 4) / 8; };
    auto mapY = [&](int v) { return (v * units.cy * 2 + 8) / 16; };
    return QRect(mapX(x), mapY(y), mapX(cx), mapY(cy));
}

QFont DialogFont(const DialogTemplate& tpl)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(tpl.fontPointSize);
    return font;
}

void CDialogControls::Add(const DialogItem& item, QWidget* control)
{
    m_entries.push_back({&item, control});
    if (item.id != -1)
        m_byId[item.id] = control;
}

QWidget* CDialogControls::Item(int id) const
{
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

namespace {

// Creates one control; the dialog owns it as its child.
QWidget* CreateControl(QWidget& dialog, const DialogItem& item, const QIcon& icon, const QRect& rect)
{
    const QString caption = QString::fromUtf8(item.caption);
    switch (item.kind) {
    case ItemKind::PushButton:
    case ItemKind::DefPushButton: {
        // Only the template's default push button is one: Qt would make
        // every button of a dialog the default while it has the focus, and
        // draw its frame. (The host gives Enter to a focused button.)
        auto* button = new QPushButton(caption, &dialog);
        button->setAutoDefault(item.kind == ItemKind::DefPushButton);
        button->setDefault(item.kind == ItemKind::DefPushButton);
        return button;
    }
    case ItemKind::ProgressBar: {
        auto* bar = new QProgressBar(&dialog);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        return bar;
    }
    case ItemKind::Edit: {
        if (item.style & kMultiLine)
            return new CLogEdit(&dialog);
        auto* edit = new QLineEdit(&dialog);
        edit->setReadOnly((item.style & kReadOnly) != 0);
        edit->setFrame((item.style & kBorder) != 0);
        return edit;
    }
    case ItemKind::ComboBox: {
        auto* combo = new QComboBox(&dialog);
        combo->setEditable((item.style & kDropDown) != 0);
        if (item.style & kSorted)
            combo->setInsertPolicy(QComboBox::InsertAlphabetically);
        return combo;
    }
    case ItemKind::GroupBox: {
        auto* group = new QGroupBox(caption, &dialog);
        // A frame only: the controls drawn inside it are its siblings and
        // take the clicks.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The caption sits on the top line of the frame, the frame fills the
        // template's rectangle.
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; padding: 0 2px; }"));
        return group;
    }
    case ItemKind::Label: {
        auto* label = new QLabel(&dialog);
        label->setTextFormat(Qt::PlainText);
        label->setText(caption);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ItemKind::CheckBox:
        return new QCheckBox(caption, &dialog);
    case ItemKind::IpAddress:
        return new CQtIpAddressEdit(&dialog);
    case ItemKind::Icon: {
        auto* label = new QLabel(&dialog);
        label->setPixmap(icon.pixmap(rect.size().boundedTo(QSize(32, 32))));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    }
    return nullptr;
}

}  // namespace

void BuildDialog(QWidget& dialog, const DialogTemplate& tpl, const QIcon& icon, CDialogControls& controls)
{
    const QFont font = DialogFont(tpl);
    dialog.setFont(font);
    dialog.setWindowTitle(QString::fromUtf8(tpl.caption));
    const BaseUnits units = BaseUnitsOf(font);
    dialog.setFixedSize(MapDialogRect(units, 0, 0, tpl.cx, tpl.cy).size());

    for (const DialogItem& item : tpl.items) {
        QRect rect = MapDialogRect(units, item.x, item.y, item.cx, item.cy);
        QWidget* control = CreateControl(dialog, item, icon, rect);
        if (item.kind == ItemKind::ComboBox) {
            // The template's height includes the open list; the closed box
            // is as tall as its font needs.
            rect.setHeight(std::min(rect.height(), control->sizeHint().height()));
        }
        control->setGeometry(rect);
        control->setFocusPolicy((item.style & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
        if (item.kind == ItemKind::GroupBox)
            control->lower();  // frames stay behind the controls they surround
        control->setVisible(item.visible);
        controls.Add(item, control);
    }
}

}  // namespace dlg
