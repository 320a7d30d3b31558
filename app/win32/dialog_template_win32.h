// A dialog template of app/dialog_template.h as the in-memory DLGTEMPLATEEX
// that DialogBoxIndirectParamW and CreateDialogIndirectParamW take: the same
// ids, captions, positions in dialog units, styles, visibility and font the
// table gives, so the Windows dialog and the Qt one come from one source.
#pragma once
#include "app/dialog_template.h"

#include "app/win32/windows_api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

// The window class of the log box: RichEdit 4.1 (Msftedit.dll), which can
// colour single lines. LoadDialogClasses() loads its DLL.
inline constexpr const wchar_t* kLogBoxClass = L"RICHEDIT50W";

// The window styles and extended styles of a template's dialog frame.
struct FrameStyle {
    DWORD style;
    DWORD exStyle;
};
FrameStyle FrameStyleOf(const dlg::DialogTemplate& tpl);

// The window class, style and extended style of one control.
struct ItemStyle {
    const wchar_t* className;  // nullptr when `atom` names a system class
    WORD atom;                 // 0x0080 button, 0x0081 edit, 0x0082 static, 0x0085 combo box
    DWORD style;
    DWORD exStyle;
};
ItemStyle ItemStyleOf(const dlg::DialogItem& item);

// The template's bytes, DWORD-aligned as the dialog functions want them.
class CDialogTemplateBytes {
public:
    // `iconId` is the icon resource that the template's icon controls show.
    CDialogTemplateBytes(const dlg::DialogTemplate& tpl, int iconId);

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }
    std::size_t Size() const { return m_words.size() * sizeof(std::uint16_t); }

private:
    void Word(std::uint16_t value);
    void Dword(std::uint32_t value);
    void Text(const char* utf8);
    void AlignToDword();

    // Whole 16-bit words. The vector's storage comes from operator new,
    // aligned for any fundamental type, so offsets counted in words from its
    // start give the DWORD alignment the items need.
    std::vector<std::uint16_t> m_words;
};

// Registers the common control classes the templates use (progress bar, IP
// address control) and loads the log box's RichEdit from the system folder.
// False when one of them is missing, with what is missing in `failure`;
// the dialog cannot be made then.
bool LoadDialogClasses(std::string* failure = nullptr);

}  // namespace win32
