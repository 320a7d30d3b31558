/*
 * Describes the main dialog and the About box as constant tables and hands out references to them.
 * The tables have static lifetime, so a reference from either accessor, or an item pointer from
 * FindItem on one of them, stays valid while the program runs.
 */
#include "app/dialog_template.h"

#include "app/resource_ids.h"

namespace dlg {
namespace {

using namespace res;
using K = ItemKind;

constexpr unsigned kButton = kTabStop;
constexpr unsigned kCombo = kDropDown | kSorted | kVScroll | kTabStop;
// Read-only, yet still a tab stop, so the field can be reached with the keyboard.
constexpr unsigned kIdEdit = kReadOnly | kAutoHScroll | kBorder | kTabStop;

// After the caption each row gives x, y, width, height, styles and visibility. Moving a row
// changes the tab order. A frame's visibility does not cover the controls inside it: the "Serial
// Port" frame is hidden here, while the "Com Port" label within its area is marked visible, so
// each row needs its own flag.
constexpr DialogItem kMainItems[] = {
    {IDC_LOAD_HEX, K::PushButton, "Load Hex File", 273, 11, 60, 14, kButton, true},
    {IDC_PROGRAM, K::PushButton, "Program", 209, 29, 58, 14, kButton, true},
    {IDC_VERIFY, K::PushButton, "Verify", 273, 29, 60, 14, kButton, true},
    {IDC_ERASE, K::PushButton, "Erase", 339, 11, 60, 14, kButton, true},
    {IDC_RUN_APP, K::PushButton, "Run Application", 339, 29, 60, 14, kButton, true},
    {IDC_PROGRESS, K::ProgressBar, "", 209, 66, 192, 8, kBorder, true},
    {IDC_LOG, K::Edit, "", 209, 77, 192, 106, kMultiLine | kReadOnly | kAutoVScroll | kVScroll | kBorder | kTabStop, true},
    {IDC_COM_PORT, K::ComboBox, "", 23, 35, 54, 59, kCombo, true},
    {IDC_BAUD, K::ComboBox, "", 86, 35, 54, 59, kCombo, true},
    {IDC_COMM_GROUP, K::GroupBox, "Communication Settings", 7, 7, 192, 174, 0, true},
    {IDC_BAUD_LABEL, K::Label, "Baud Rate", 85, 25, 34, 8, 0, true},
    {IDC_CONNECT, K::PushButton, "Connect", 339, 46, 60, 14, kButton, true},
    {IDC_EPV, K::PushButton, "Erase-Program-Verify", 209, 46, 124, 14, kButton, true},
    {IDC_BOOT_VER, K::PushButton, "Bootloader Ver", 209, 11, 58, 14, kButton, true},
    {IDC_STATIC, K::GroupBox, "Serial Port", 15, 16, 175, 38, 0, false},
    {IDC_COM_PORT_LABEL, K::Label, "Com Port", 23, 26, 30, 8, 0, true},
    {IDC_STATIC, K::GroupBox, "USB", 15, 57, 175, 40, 0, true},
    {IDC_VID, K::Edit, "", 26, 78, 50, 14, kIdEdit, true},
    {IDC_PID, K::Edit, "", 85, 78, 53, 14, kIdEdit, true},
    {IDC_STATIC, K::Label, "VID", 25, 67, 12, 8, 0, true},
    {IDC_STATIC, K::Label, "PID", 85, 67, 12, 8, 0, true},
    {IDC_SERIAL_ENABLE, K::CheckBox, "Enable", 149, 38, 37, 10, kTabStop, true},
    {IDC_USB_ENABLE, K::CheckBox, "Enable", 149, 83, 37, 10, kTabStop, true},
    {IDC_STATIC, K::GroupBox, "Ethernet", 15, 102, 176, 66, 0, false},
    {IDC_IP_ADDRESS, K::IpAddress, "", 25, 123, 113, 15, kTabStop, false},
    {IDC_STATIC, K::Label, "IP Address", 25, 114, 36, 8, 0, false},
    {IDC_UDP_ENABLE, K::CheckBox, "Enable", 150, 155, 37, 10, kTabStop, false},
    {IDC_UDP_PORT, K::Edit, "", 25, 150, 68, 14, kAutoHScroll | kBorder | kTabStop, false},
    {IDC_STATIC, K::Label, "UDP Port", 25, 140, 30, 8, 0, false},
};

// CAboutDlg looks up the IDOK row to close the box, so that id has to stay on a push button.
constexpr DialogItem kAboutItems[] = {
    {IDC_STATIC, K::Icon, "", 11, 17, 20, 20, 0, true},
    {IDC_STATIC, K::Label, "TQX-5 Firmware Loader Ver. 1.2", 40, 10, 119, 8, kNoPrefix, true},
    {IDC_STATIC, K::Label, "Firmware loader for TQX-5", 40, 25, 119, 8, 0, true},
    {IDOK, K::DefPushButton, "OK", 179, 7, 50, 16, kTabStop, true},
};

// The numbers after the caption are width, height and font size. The item list is a span, which
// refers to the array above without copying it, so the array must live as long as the template.
const DialogTemplate kMain{IDD_VEXLO_DIALOG, "Orvik TQX-5 Firmware Loader v1.2", 408, 190, 8, kMainItems};
const DialogTemplate kAbout{IDD_ABOUTBOX, "About TQX-5 Firmware loader", 236, 55, 8, kAboutItems};

}  // namespace

const DialogTemplate& MainDialogTemplate()
{
    return kMain;
}

const DialogTemplate& AboutDialogTemplate()
{
    return kAbout;
}

// The first match in table order wins. Rows that share IDC_STATIC can't be told apart this way: in
// the main template that id finds the "Serial Port" frame.
const DialogItem* FindItem(const DialogTemplate& tpl, int id)
{
    for (const DialogItem& item : tpl.items)
        if (item.id == id)
            return &item;
    return nullptr;
}

}  // namespace dlg
