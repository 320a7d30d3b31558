// Builds a dialog from its template: the fixed client size, the caption, the
// font, and each control at its place. Dialog units become pixels through the
// dialog font's average character width w and height h: x * w / 4 and
// y * h / 8, so the window keeps its template's proportions with any font.
#pragma once
#include "app/dialog_template.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <map>
#include <vector>

namespace dlg {

// The dialog font's base units.
struct BaseUnits {
    int cx = 0;  // average character width
    int cy = 0;  // character height
};

BaseUnits BaseUnitsOf(const QFont& font);
QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy);
// The font a template names: the desktop's general font at its point size.
QFont DialogFont(const DialogTemplate& tpl);

// The controls of a built dialog, with the template item of each, in
// creation order.
class CDialogControls {
public:
    struct Entry {
        const DialogItem* item;
        QWidget* control;
    };

    // The control with this id; nullptr for none (and for id -1, which many share).
    QWidget* Item(int id) const;
    const std::vector<Entry>& Entries() const { return m_entries; }
    void Add(const DialogItem& item, QWidget* control);

private:
    std::vector<Entry> m_entries;
    std::map<int, QWidget*> m_byId;
};

// Sets the dialog's caption, font and fixed size and creates every control
// of the template as a child of `dialog`, in template order. `icon` fills the
// template's icon controls.
void BuildDialog(QWidget& dialog, const DialogTemplate& tpl, const QIcon& icon, CDialogControls& controls);

}  // namespace dlg
