/*
 * Turns OLE drag callbacks into two questions to the caller: whether the files are wanted, and, at
 * the drop, to take them. DragEnter reads the paths and keeps them, because DragOver gets no data
 * object and must answer from the kept list. DragLeave, Drop and Revoke empty that list again.
 * Registration ties the object to one window at a time and has to end before the object does.
 */
#include "app/win32/file_drop_target_win32.h"

#include "platform/utf8_path.h"

namespace win32 {
namespace {

// The files of a drag's data: its CF_HDROP, if it has one.
std::vector<std::string> PathsOf(IDataObject* data)
{
    if (!data)
        return {};
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium)))
        return {};
    std::vector<std::string> paths;
    // The paths are copied out before the medium is released, because the HDROP is the medium's
    // memory.
    if (medium.tymed == TYMED_HGLOBAL)
        paths = DroppedPaths(static_cast<HDROP>(medium.hGlobal));
    ::ReleaseStgMedium(&medium);
    return paths;
}

}  // namespace

std::vector<std::string> DroppedPaths(HDROP drop)
{
    std::vector<std::string> paths;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length leaves out the NUL that the second call writes: "C:\a.hex" gives 8, a buffer
        // of 9, then a resize back to 8.
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        ::DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        paths.push_back(platform::WideToUtf8(path));
    }
    return paths;
}

CFileDropTarget::CFileDropTarget(std::function<bool(const Paths&)> wanted, std::function<void(const Paths&)> take)
    : m_wanted(std::move(wanted)), m_take(std::move(take))
{
}

CFileDropTarget::~CFileDropTarget()
{
    Revoke();
}

bool CFileDropTarget::Register(HWND window)
{
    // An earlier window is let go first, and m_window is set only on success, so Revoke never
    // touches a window that was not registered here.
    Revoke();
    if (FAILED(::RegisterDragDrop(window, this)))
        return false;
    m_window = window;
    return true;
}

void CFileDropTarget::Revoke()
{
    if (m_window)
        ::RevokeDragDrop(m_window);
    m_window = nullptr;
    m_paths.clear();
}

HRESULT STDMETHODCALLTYPE CFileDropTarget::QueryInterface(REFIID id, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDropTarget)) {
        *object = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CFileDropTarget::AddRef()
{
    return ++m_references;
}

ULONG STDMETHODCALLTYPE CFileDropTarget::Release()
{
    // Stops at 1: a count of 2 drops to 1, and a further Release still returns 1.
    return m_references > 1 ? --m_references : 1;
}

DWORD CFileDropTarget::Effect(DWORD offered) const
{
    // The caller is asked only if copying is offered. An offer of copy and move together is
    // answered with copy alone, so the source has no move to complete.
    return (offered & DROPEFFECT_COPY) && m_wanted(m_paths) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

HRESULT STDMETHODCALLTYPE CFileDropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect)
{
    if (!effect)
        return E_INVALIDARG;
    m_paths = PathsOf(data);
    *effect = Effect(*effect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFileDropTarget::DragOver(DWORD, POINTL, DWORD* effect)
{
    // Asked again as the drag moves: an answer may have come meanwhile.
    if (!effect)
        return E_INVALIDARG;
    *effect = Effect(*effect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFileDropTarget::DragLeave()
{
    m_paths.clear();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFileDropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect)
{
    if (!effect)
        return E_INVALIDARG;
    m_paths = PathsOf(data);
    *effect = Effect(*effect);
    // Moved to a local first, so the member is already empty while m_take runs.
    const Paths paths = std::move(m_paths);
    m_paths.clear();
    if (*effect != DROPEFFECT_NONE)
        m_take(paths);
    return S_OK;
}

}  // namespace win32
