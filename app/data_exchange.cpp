/*
 * Moves values between a dialog's controls and its members, in the direction the CDataExchange
 * object holds. The bindings that carry a value first check the shared failed flag, so once Fail
 * has run the later ones leave control and member alone; they also skip an id that has no control.
 * ParseUnsignedDecimal decides whether the number binding accepts the typed text or calls Fail.
 */
#include "app/data_exchange.h"

#include "platform/message_sink.h"

void CDataExchange::Fail(int id, const std::string& message)
{
    m_failed = true;
    m_host.Messages().Show(message, kExchangeCaption, platform::MessageIcon::Error);
    // Selecting the text lets the next typing replace it. Without a control the exchange still
    // counts as failed.
    if (dlg::IControlPeer* control = Control(id)) {
        control->SetFocus();
        control->SelectAllText();
    }
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// `value` is written only on success.
bool ParseUnsignedDecimal(const std::string& text, std::uint32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checking after each digit keeps the 64-bit number from overflowing: 4294967295 passes,
        // 4294967296 is refused.
        if (number > 0xFFFFFFFFu)
            return false;
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    // Blanks alone leave no digits, and "12 3" stops at the 3.
    if (digits == 0 || i != text.size())
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

void DDX_Control(CDataExchange& dx, int id, CWnd& control)
{
    if (!control.GetPeer())
        control.Attach(dx.Control(id));
}

void DDX_Text(CDataExchange& dx, int id, std::string& value)
{
    if (dx.Failed())
        return;
    dlg::IControlPeer* control = dx.Control(id);
    if (!control)
        return;
    if (dx.Saving())
        value = control->GetText();
    else
        control->SetText(value);
}

void DDX_Text(CDataExchange& dx, int id, std::uint32_t& value)
{
    if (dx.Failed())
        return;
    dlg::IControlPeer* control = dx.Control(id);
    if (!control)
        return;
    if (!dx.Saving()) {
        control->SetText(std::to_string(value));
        return;
    }
    std::uint32_t number = 0;
    if (!ParseUnsignedDecimal(control->GetText(), number)) {
        dx.Fail(id, kEnterPositiveInteger);
        return;
    }
    value = number;
}

void DDX_Check(CDataExchange& dx, int id, int& value)
{
    if (dx.Failed())
        return;
    dlg::IControlPeer* box = dx.Control(id);
    if (!box)
        return;
    if (dx.Saving()) {
        value = box->GetCheck();
        return;
    }
    // `value` is a reference, so the member is corrected too, not only the box.
    if (value < dlg::kUnchecked || value > dlg::kIndeterminate)
        value = dlg::kUnchecked;  // only the three states exist
    box->SetCheck(value);
}

void DDX_IPAddress(CDataExchange& dx, int id, std::uint32_t& value)
{
    if (dx.Failed())
        return;
    dlg::IControlPeer* address = dx.Control(id);
    if (!address)
        return;
    if (dx.Saving())
        address->GetAddress(value);
    else
        address->SetAddress(value);
}
