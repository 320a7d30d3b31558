#include "app/win32/dialog_template_win32.h"

#include "platform/system_library_win32.h"
#include "platform/utf8_path.h"

#include <commctrl.h>
#include <richedit.h>

namespace win32 {
namespace {

constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kComboBoxAtom = 0x0085;

// The styles of the table that every kind of control takes the same way.
DWORD CommonStyle(const dlg::DialogItem& item)
{
    DWORD style = WS_CHILD;
    if (item.visible)
        style |= WS_VISIBLE;
    if (item.style & dlg::kTabStop)
        style |= WS_TABSTOP;
    if (item.style & dlg::kBorder)
        style |= WS_BORDER;
    if (item.style & dlg::kVScroll)
        style |= WS_VSCROLL;
    return style;
}

DWORD EditStyle(unsigned style)
{
    DWORD edit = ES_LEFT;
    if (style & dlg::kMultiLine)
        edit |= ES_MULTILINE;
    if (style & dlg::kReadOnly)
        edit |= ES_READONLY;
    if (style & dlg::kAutoHScroll)
        edit |= ES_AUTOHSCROLL;
    if (style & dlg::kAutoVScroll)
        edit |= ES_AUTOVSCROLL;
    return edit;
}

}  // namespace

FrameStyle FrameStyleOf(const dlg::DialogTemplate& tpl)
{
    // Both: a fixed frame with a title and the window menu, in the shell's
    // dialog font; no minimise or maximise box, no sizing border.
    const DWORD common = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
    if (tpl.id == res::IDD_ABOUTBOX)
        return {common, WS_EX_CLIENTEDGE};
    // The main window is visible at once and has a task-bar button of its
    // own, also when it has no owner.
    return {common | WS_VISIBLE, WS_EX_APPWINDOW};
}

ItemStyle ItemStyleOf(const dlg::DialogItem& item)
{
    const DWORD common = CommonStyle(item);
    switch (item.kind) {
    case dlg::ItemKind::PushButton:
        return {nullptr, kButtonAtom, common | BS_PUSHBUTTON, 0};
    case dlg::ItemKind::DefPushButton:
        return {nullptr, kButtonAtom, common | BS_DEFPUSHBUTTON, 0};
    case dlg::ItemKind::CheckBox:
        return {nullptr, kButtonAtom, common | BS_AUTOCHECKBOX, 0};
    case dlg::ItemKind::GroupBox:
        return {nullptr, kButtonAtom, common | BS_GROUPBOX, 0};
    case dlg::ItemKind::ProgressBar:
        return {PROGRESS_CLASSW, 0, common, 0};
    case dlg::ItemKind::Edit:
        // The multi-line box is the log, which colours its outcome lines.
        // A RichEdit hides its scroll bar while there is nothing to scroll;
        // the template's box shows it always.
        if (item.style & dlg::kMultiLine)
            return {kLogBoxClass, 0, common | EditStyle(item.style) | ES_DISABLENOSCROLL, 0};
        return {nullptr, kEditAtom, common | EditStyle(item.style), 0};
    case dlg::ItemKind::ComboBox: {
        DWORD combo = (item.style & dlg::kDropDown) ? CBS_DROPDOWN : CBS_DROPDOWNLIST;
        if (item.style & dlg::kSorted)
            combo |= CBS_SORT;
        return {nullptr, kComboBoxAtom, common | combo, 0};
    }
    case dlg::ItemKind::Label: {
        DWORD label = SS_LEFT;
        if (item.style & dlg::kNoPrefix)
            label |= SS_NOPREFIX;
        return {nullptr, kStaticAtom, common | label, 0};
    }
    case dlg::ItemKind::IpAddress:
        return {WC_IPADDRESSW, 0, common, 0};
    case dlg::ItemKind::Icon:
        return {nullptr, kStaticAtom, common | SS_ICON, 0};
    }
    return {nullptr, kStaticAtom, common, 0};
}

CDialogTemplateBytes::CDialogTemplateBytes(const dlg::DialogTemplate& tpl, int iconId)
{
    const FrameStyle frame = FrameStyleOf(tpl);
    Word(1);       // dlgVer
    Word(0xFFFF);  // signature: the extended template
    Dword(0);      // helpID
    Dword(frame.exStyle);
    Dword(frame.style);
    Word(static_cast<std::uint16_t>(tpl.items.size()));
    Word(0);  // x, y: placed when shown
    Word(0);
    Word(static_cast<std::uint16_t>(tpl.cx));
    Word(static_cast<std::uint16_t>(tpl.cy));
    Word(0);  // no menu
    Word(0);  // the system's dialog class
    Text(tpl.caption);
    // DS_SHELLFONT: the size, weight, italic and character set, then the
    // face "MS Shell Dlg", which Windows maps to the shell's own font.
    Word(static_cast<std::uint16_t>(tpl.fontPointSize));
    Word(FW_NORMAL);
    Word(static_cast<std::uint16_t>(DEFAULT_CHARSET << 8));  // italic 0, then the character set
    Text("MS Shell Dlg");

    for (const dlg::DialogItem& item : tpl.items) {
        const ItemStyle style = ItemStyleOf(item);
        AlignToDword();
        Dword(0);  // helpID
        Dword(style.exStyle);
        Dword(style.style);
        Word(static_cast<std::uint16_t>(item.x));
        Word(static_cast<std::uint16_t>(item.y));
        Word(static_cast<std::uint16_t>(item.cx));
        Word(static_cast<std::uint16_t>(item.cy));
        Dword(static_cast<std::uint32_t>(item.id));  // -1 stays 0xFFFFFFFF, as resource compilers write it
        if (style.className) {
            for (const wchar_t* c = style.className; *c; ++c)
                Word(static_cast<std::uint16_t>(*c));
            Word(0);
        } else {
            Word(0xFFFF);
            Word(style.atom);
        }
        if (item.kind == dlg::ItemKind::Icon) {
            Word(0xFFFF);  // the icon resource, by number
            Word(static_cast<std::uint16_t>(iconId));
        } else {
            Text(item.caption);
        }
        Word(0);  // no creation data
    }
}

void CDialogTemplateBytes::Word(std::uint16_t value)
{
    m_words.push_back(value);
}

void CDialogTemplateBytes::Dword(std::uint32_t value)
{
    // Little-endian, as Windows reads it.
    Word(static_cast<std::uint16_t>(value & 0xFFFF));
    Word(static_cast<std::uint16_t>(value >> 16));
}

void CDialogTemplateBytes::Text(const char* utf8)
{
    for (wchar_t c : platform::Utf8ToWide(utf8))
        Word(static_cast<std::uint16_t>(c));
    Word(0);
}

void CDialogTemplateBytes::AlignToDword()
{
    if (m_words.size() % 2 != 0)
        Word(0);
}

bool LoadDialogClasses(std::string* failure)
{
    std::string reason;
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES};
    if (!::InitCommonControlsEx(&classes))
        reason = "the common controls (progress bar, IP address control) cannot be registered.";
    // Loaded for the life of the process: the log box's class lives in it.
    // From the system folder only: Msftedit.dll is not one of the KnownDLLs.
    else if (platform::LoadSystemDll(L"Msftedit.dll", reason))
        return true;
    if (failure)
        *failure = reason;
    return false;
}

}  // namespace win32
