// The dialog as an OLE drop target: Explorer asks it while a drag moves
// over the window whether it would take the files, and shows the no-drop
// cursor when it would not, before anything is dropped. The rules (which
// files, and whether the window takes a drop now) are the caller's; this
// reads the files a drag carries and answers with them.
#pragma once
#include "app/win32/windows_api.h"

#include <ole2.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

namespace win32 {

// The paths of the files a drop carries (UTF-8).
std::vector<std::string> DroppedPaths(HDROP drop);

class CFileDropTarget final : public IDropTarget {
public:
    using Paths = std::vector<std::string>;
    // `wanted` tells whether the files would be taken now; `take` takes
    // them at the drop (asked again there: the window's state may have
    // changed during the drag). `take` must return at once: the drag
    // source (Explorer) waits for Drop, so the work belongs in a posted
    // message.
    CFileDropTarget(std::function<bool(const Paths&)> wanted, std::function<void(const Paths&)> take);
    ~CFileDropTarget();
    CFileDropTarget(const CFileDropTarget&) = delete;
    CFileDropTarget& operator=(const CFileDropTarget&) = delete;

    // Registers `window` (OLE initialised on its thread). False when
    // Windows refused: the window then takes no OLE drags.
    bool Register(HWND window);
    void Revoke();

    // IUnknown. The owner keeps the object for as long as it is
    // registered: the count is kept for OLE's sake and frees nothing.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDropTarget
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL at, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL at, DWORD* effect) override;

private:
    // Copy when the files are wanted and the source offers to copy, else none.
    DWORD Effect(DWORD offered) const;

    std::function<bool(const Paths&)> m_wanted;
    std::function<void(const Paths&)> m_take;
    HWND m_window = nullptr;
    ULONG m_references = 1;
    Paths m_paths;  // of the drag over the window now
};

}  // namespace win32
