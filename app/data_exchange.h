// Dialog data exchange: members to controls (writing) and controls back to
// members (reading), one binding at a time in the order the dialog lists
// them. A reading that finds a value it cannot take tells the user, puts the
// focus on the control and stops the exchange; the exchange then reports
// failure.
#pragma once
#include "app/dialog_host.h"
#include "app/window_controls.h"

#include <cstdint>
#include <string>

class CDataExchange {
public:
    CDataExchange(dlg::IDialogHost& host, bool saveAndValidate) : m_host(host), m_bSaveAndValidate(saveAndValidate) {}

    // The peer of the control `id`; nullptr when the host has none.
    dlg::IControlPeer* Control(int id) const { return m_host.ControlPeer(id); }
    bool Saving() const { return m_bSaveAndValidate; }
    bool Failed() const { return m_failed; }
    // Tells the user why, focuses the control and stops the exchange.
    void Fail(int id, const std::string& message);

private:
    dlg::IDialogHost& m_host;
    bool m_bSaveAndValidate;
    bool m_failed = false;
};

// Attaches `control` to the host's control `id` on the first exchange;
// later ones leave it.
void DDX_Control(CDataExchange& dx, int id, CWnd& control);
// The text of an edit box (single-line or the log box).
void DDX_Text(CDataExchange& dx, int id, std::string& value);
// An unsigned decimal number in an edit box.
void DDX_Text(CDataExchange& dx, int id, std::uint32_t& value);
// The check state of a check box: 0 unchecked, 1 checked, 2 undetermined.
void DDX_Check(CDataExchange& dx, int id, int& value);
// The address of an IPv4 address control, host order.
void DDX_IPAddress(CDataExchange& dx, int id, std::uint32_t& value);

// The caption of the exchange's message boxes: the program's name.
inline constexpr const char* kExchangeCaption = "vexlo";
// The message of a number field that holds no unsigned decimal number.
inline constexpr const char* kEnterPositiveInteger = "Enter a positive integer.";

// Reads an unsigned decimal number that fits 32 bits, with blanks around it
// allowed; false for anything else.
bool ParseUnsignedDecimal(const std::string& text, std::uint32_t& value);
