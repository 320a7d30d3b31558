// The window's two dialog templates as data: caption, size and font of the
// dialog, and each control with its id, kind, caption, position and size in
// dialog units, styles and visibility, in creation order (which is also the
// tab order).
#pragma once
#include <span>

namespace dlg {

enum class ItemKind {
    PushButton,
    DefPushButton,
    ProgressBar,
    Edit,
    ComboBox,
    GroupBox,
    Label,
    CheckBox,  // toggles itself when clicked
    IpAddress,
    Icon,
};

// Styles the controls are created with; only those that change how a
// control behaves here.
enum Style : unsigned {
    kTabStop = 1u << 0,
    kBorder = 1u << 1,
    kMultiLine = 1u << 2,
    kReadOnly = 1u << 3,
    kVScroll = 1u << 4,
    kAutoHScroll = 1u << 5,
    kAutoVScroll = 1u << 6,
    kDropDown = 1u << 7,  // a combo box with an edit field
    kSorted = 1u << 8,
    kNoPrefix = 1u << 9,  // ampersands shown as they are
};

struct DialogItem {
    int id;
    ItemKind kind;
    const char* caption;
    int x, y, cx, cy;  // dialog units
    unsigned style;
    bool visible;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy;  // client area, dialog units
    int fontPointSize;
    std::span<const DialogItem> items;
};

// Template 102: "Orvik TQX-5 Firmware Loader v1.2".
const DialogTemplate& MainDialogTemplate();
// Template 100: the About box.
const DialogTemplate& AboutDialogTemplate();

// The item of a template with this id; nullptr when there is none.
const DialogItem* FindItem(const DialogTemplate& tpl, int id);

}  // namespace dlg
