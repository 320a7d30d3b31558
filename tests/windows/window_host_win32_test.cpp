// The Win32 host in the program's own process, with the window's real
// behaviour and engine, against the simulated TQX-5 behind the USB link's
// HID seam: the posted notifications and their payloads, device removal
// through WM_DEVICECHANGE, files dropped on the window, the log box's text
// and colours, the controls' peers, the window menu and icons, and the
// remembered folders in the registry.
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "app/win32/dialog_host_win32.h"
#include "app/win32/file_dialogs_win32.h"
#include "app/win32/log_box_win32.h"
#include "app/win32/recent_folder_win32.h"
#include "platform/notify.h"
#include "platform/path_text.h"
#include "platform/utf8_path.h"
#include "sim/sim_hid_backend.h"
#include "tests/windows/device_broadcast.h"

#include <gtest/gtest.h>
#include <commdlg.h>
#include <richedit.h>
#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <thread>

// Which of a few watched blocks have been given back to the allocator: the
// payloads of notifications, whose owner is the message that carries them.
namespace {

constexpr int kWatched = 8;
std::atomic<void*> g_watched[kWatched];
std::atomic<bool> g_freed[kWatched];

void Watch(int slot, void* block)
{
    g_freed[slot] = false;
    g_watched[slot] = block;
}

void NoteFreed(void* block)
{
    if (!block)
        return;
    for (int i = 0; i < kWatched; ++i)
        if (g_watched[i].load() == block) {
            g_freed[i] = true;
            g_watched[i] = nullptr;
        }
}

}  // namespace

void operator delete(void* block) noexcept
{
    NoteFreed(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    NoteFreed(block);
    std::free(block);
}

namespace {

constexpr int kVid = 0x04D8;
constexpr int kPid = 0x003C;
// A HID interface path as SetupAPI gives it.
const char* const kDevicePath = "\\\\?\\hid#vid_04d8&pid_003c#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Runs the window's messages until `done` or `ms` have passed.
bool PumpUntil(HWND dialog, const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!::IsDialogMessageW(dialog, &message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The files of a drop as Explorer hands them over: DROPFILES with the
// paths, in memory the receiver frees.
HGLOBAL MakeHdrop(const std::vector<std::wstring>& paths)
{
    std::size_t chars = 1;
    for (const auto& path : paths)
        chars += path.size() + 1;
    HGLOBAL memory = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* files = static_cast<DROPFILES*>(::GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    auto* name = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(files) + sizeof(DROPFILES));
    for (const auto& path : paths) {
        path.copy(name, path.size());
        name += path.size() + 1;
    }
    ::GlobalUnlock(memory);
    return memory;
}

// What a drag carries, as OLE hands it to a drop target: the files as
// CF_HDROP and nothing else. It lives on the test's stack.
class CFileDragData final : public IDataObject {
public:
    explicit CFileDragData(std::vector<std::wstring> paths) : m_paths(std::move(paths)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDataObject)) {
            *object = static_cast<IDataObject*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = MakeHdrop(m_paths);
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override
    {
        return format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        if (out)
            out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    std::vector<std::wstring> m_paths;
};

class WindowHostWin32Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(win32::LoadDialogClasses()); }

    void SetUp() override
    {
        m_device = std::make_unique<sim::CSimDevice>();
        m_backend.AddDevice(kDevicePath, kVid, kPid, m_device.get());
        m_dlg.m_engine.m_usb.SetBackend(&m_backend);
        m_window = m_host.Create(m_dlg, LaunchOptions{});
        ASSERT_NE(m_window, nullptr);
    }

    void TearDown() override { m_host.Destroy(); }

    HWND Item(int id) const { return ::GetDlgItem(m_window, id); }
    std::string Log() const { return m_dlg.m_logText; }
    bool LogHas(const std::string& line) const { return Log().find(line + "\r\n") != std::string::npos; }

    // A click, as the button itself sends it.
    void Click(int id) { ::SendMessageW(Item(id), BM_CLICK, 0, 0); }

    void Connect()
    {
        Click(res::IDC_CONNECT);
        ASSERT_TRUE(PumpUntil(m_window, [&] { return LogHas("Device connected") && ::IsWindowEnabled(Item(res::IDC_LOAD_HEX)); }))
            << Log();
    }

    // WM_DROPFILES as Explorer sends it: an HDROP the receiver frees.
    void Drop(const std::vector<std::wstring>& paths)
    {
        ::SendMessageW(m_window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeHdrop(paths)), 0);
    }

    std::unique_ptr<sim::CSimDevice> m_device;  // answers behind the simulated HID device
    sim::CSimHidBackend m_backend;               // outlives the engine, which holds its handles
    win32::CWin32DialogHost m_host{::GetModuleHandleW(nullptr)};
    CVexloDlg m_dlg{m_host};
    HWND m_window = nullptr;
};

TEST_F(WindowHostWin32Test, NotificationsQueuedWhenTheWindowClosesAreFreedWithIt)
{
    // Three answers posted from another thread and never handled.
    void* payloads[3] = {};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            auto payload = std::make_unique<dlg::NotificationPayload>();
            payload->bytes = {1, 2, 3};
            payloads[i] = payload.get();
            Watch(i, payloads[i]);
            ASSERT_TRUE(m_host.PostNotification(platform::WM_BOOT_RESPONSE, 6, std::move(payload)));
        }
    });
    worker.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(g_freed[i]) << "payload " << i << " freed before its message was taken";
    m_host.Destroy();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(g_freed[i]) << "payload " << i << " leaked with its message";
    // Nothing goes to a window that is gone; the payload is freed at once.
    auto late = std::make_unique<dlg::NotificationPayload>();
    Watch(3, late.get());
    EXPECT_FALSE(m_host.PostNotification(platform::WM_BOOT_NORESPONSE, 1, std::move(late)));
    EXPECT_TRUE(g_freed[3]);
}

TEST_F(WindowHostWin32Test, AHandledNotificationReachesTheBehaviourAndFreesItsPayload)
{
    Connect();
    // An application-information answer, as the engine posts it.
    m_dlg.Post(platform::WM_BOOT_RESPONSE, 6, {2, 9, 3, 1, 0x1A, 0, 0, 0});
    ASSERT_TRUE(PumpUntil(m_window, [&] { return LogHas("Device: Build number present: 001A"); })) << Log();
    EXPECT_TRUE(LogHas("Device: Firmware Version present: 2.9")) << Log();
    // A payload is freed when its message is handled, also when the
    // behaviour drops it (one of an earlier connection).
    auto payload = std::make_unique<dlg::NotificationPayload>();
    Watch(4, payload.get());
    ASSERT_TRUE(m_host.PostNotification(platform::WM_BOOT_RESPONSE, 6, std::move(payload)));
    EXPECT_TRUE(PumpUntil(m_window, [&] { return g_freed[4].load(); }));
}

TEST_F(WindowHostWin32Test, RemovalOfTheOpenedDeviceDisconnectsAndOthersPass)
{
    Connect();
    const std::wstring path = platform::Utf8ToWide(kDevicePath);
    vexlo_test::CDeviceBroadcast other(L"\\\\?\\hid#vid_046d&pid_c52b#8&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    vexlo_test::CDeviceBroadcast opened(path);
    // Another device going, and the device's own arrival: nothing happens,
    // and the answer is TRUE in every case.
    EXPECT_EQ(::SendMessageW(m_window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, other.AsParam()), TRUE);
    EXPECT_EQ(::SendMessageW(m_window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, opened.AsParam()), TRUE);
    EXPECT_EQ(::SendMessageW(m_window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
    EXPECT_FALSE(LogHas("Device disconnected"));
    EXPECT_TRUE(m_dlg.m_connected);

    // The opened device's removal, named in another letter case.
    vexlo_test::CDeviceBroadcast removed(path.substr(0, 4) + L"HID#VID_04D8" + path.substr(16));
    EXPECT_EQ(::SendMessageW(m_window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, removed.AsParam()), TRUE);
    EXPECT_TRUE(LogHas("Device disconnected")) << Log();
    EXPECT_FALSE(m_dlg.m_connected);
    EXPECT_EQ(win32::WindowTextOf(Item(res::IDC_CONNECT)), "Connect");
    EXPECT_FALSE(::IsWindowEnabled(Item(res::IDC_LOAD_HEX)));
}

// A page of memory whose every read is counted: it is unreadable, and the
// fault of a read is caught, counted and the read let through (the page
// then reads as zeros until Rearm). As lParam it tells whether a message's
// handler looked behind it.
class CCountedReadPage {
public:
    CCountedReadPage()
    {
        m_page = ::VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
        s_current = this;
        m_handler = ::AddVectoredExceptionHandler(1, OnException);
    }
    ~CCountedReadPage()
    {
        ::RemoveVectoredExceptionHandler(m_handler);
        s_current = nullptr;
        ::VirtualFree(m_page, 0, MEM_RELEASE);
    }
    CCountedReadPage(const CCountedReadPage&) = delete;
    CCountedReadPage& operator=(const CCountedReadPage&) = delete;

    LPARAM Address() const { return reinterpret_cast<LPARAM>(m_page); }
    int Reads() const { return m_reads; }
    void Rearm()
    {
        DWORD old = 0;
        ::VirtualProtect(m_page, kSize, PAGE_NOACCESS, &old);
    }

private:
    static constexpr SIZE_T kSize = 4096;

    static LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD& record = *info->ExceptionRecord;
        CCountedReadPage* self = s_current;
        if (!self || record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        const auto address = static_cast<ULONG_PTR>(record.ExceptionInformation[1]);
        const auto page = reinterpret_cast<ULONG_PTR>(self->m_page);
        if (address < page || address >= page + kSize)
            return EXCEPTION_CONTINUE_SEARCH;
        ++self->m_reads;
        DWORD old = 0;
        ::VirtualProtect(self->m_page, kSize, PAGE_READONLY, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static inline CCountedReadPage* s_current = nullptr;
    void* m_page = nullptr;
    void* m_handler = nullptr;
    int m_reads = 0;
};

TEST_F(WindowHostWin32Test, DeviceChangeDataIsReadOnlyForArrivalAndRemoval)
{
    Connect();
    CCountedReadPage page;
    ASSERT_NE(page.Address(), 0);
    // Codes whose lParam is not a broadcast header of our registration:
    // system events, and what any program may broadcast.
    const WPARAM others[] = {DBT_DEVNODES_CHANGED, DBT_QUERYCHANGECONFIG, DBT_CONFIGCHANGED,
                             DBT_DEVICEQUERYREMOVE, DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVEPENDING,
                             DBT_DEVICETYPESPECIFIC, DBT_CUSTOMEVENT, DBT_USERDEFINED, 0x1234};
    for (const WPARAM event : others) {
        SCOPED_TRACE(event);
        page.Rearm();
        EXPECT_EQ(::SendMessageW(m_window, WM_DEVICECHANGE, event, page.Address()), TRUE);
        EXPECT_EQ(page.Reads(), 0) << "the handler read behind lParam";
    }
    EXPECT_TRUE(m_dlg.m_connected);
    EXPECT_FALSE(LogHas("Device disconnected")) << Log();

    // A removal carries a header, and it is read (here: zeros, no device
    // of ours).
    page.Rearm();
    EXPECT_EQ(::SendMessageW(m_window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, page.Address()), TRUE);
    EXPECT_EQ(page.Reads(), 1);
    EXPECT_TRUE(m_dlg.m_connected);
}

TEST_F(WindowHostWin32Test, ADroppedHexFileLoadsOnlyWhenLoadHexFileCould)
{
    const std::wstring demo = platform::Utf8ToWide(VEXLO_SOURCE_DIR "/examples/demo.hex");
    // Not connected: Load Hex File is disabled, and so is the drop.
    Drop({demo});
    EXPECT_FALSE(LogHas("Hex file loaded successfully")) << Log();

    Connect();
    // Two files, or a file that is no Hex file: which one is meant is open.
    Drop({demo, demo});
    Drop({platform::Utf8ToWide(VEXLO_SOURCE_DIR "/README.md")});
    EXPECT_FALSE(LogHas("Hex file loaded successfully")) << Log();
    EXPECT_FALSE(::IsWindowEnabled(Item(res::IDC_EPV)));

    Drop({demo});
    EXPECT_TRUE(LogHas("Hex file loaded successfully")) << Log();
    EXPECT_TRUE(::IsWindowEnabled(Item(res::IDC_EPV)));
}

TEST_F(WindowHostWin32Test, ADragShowsBeforeTheDropWhetherTheWindowTakesIt)
{
    // The window is OLE's drop target: Explorer asks it during the drag.
    IDropTarget& target = m_host.DropTarget();
    EXPECT_EQ(::RegisterDragDrop(m_window, &target), DRAGDROP_E_ALREADYREGISTERED);

    constexpr DWORD kOffered = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    const std::wstring demo = platform::Utf8ToWide(VEXLO_SOURCE_DIR "/examples/demo.hex");
    const std::wstring readme = platform::Utf8ToWide(VEXLO_SOURCE_DIR "/README.md");
    // The cursor a drag entering the window shows: copy or no-drop.
    auto entering = [&](const std::vector<std::wstring>& paths) {
        CFileDragData data(paths);
        DWORD effect = kOffered;
        EXPECT_EQ(target.DragEnter(&data, MK_LBUTTON, POINTL{}, &effect), S_OK);
        target.DragLeave();
        return effect;
    };
    EXPECT_EQ(entering({demo}), DWORD{DROPEFFECT_NONE}) << "not connected: Load Hex File is disabled";
    Connect();
    EXPECT_EQ(entering({demo}), DWORD{DROPEFFECT_COPY});
    EXPECT_EQ(entering({demo, demo}), DWORD{DROPEFFECT_NONE});
    EXPECT_EQ(entering({readme}), DWORD{DROPEFFECT_NONE});

    // Load Hex File goes off during the drag (an operation started): the
    // drag shows it at once, and the drop is refused.
    CFileDragData data({demo});
    DWORD effect = kOffered;
    ASSERT_EQ(target.DragEnter(&data, MK_LBUTTON, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
    ::EnableWindow(Item(res::IDC_LOAD_HEX), FALSE);
    effect = kOffered;
    EXPECT_EQ(target.DragOver(MK_LBUTTON, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
    effect = kOffered;
    EXPECT_EQ(target.Drop(&data, 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
    EXPECT_FALSE(LogHas("Hex file loaded successfully")) << Log();

    // A welcome drop loads, as Load Hex File does, but only after Drop has
    // returned: Explorer's drag loop waits for Drop, and a load (or a
    // refusal box) inside it would freeze the window the file came from.
    ::EnableWindow(Item(res::IDC_LOAD_HEX), TRUE);
    effect = kOffered;
    ASSERT_EQ(target.DragEnter(&data, MK_LBUTTON, POINTL{}, &effect), S_OK);
    effect = kOffered;
    const std::size_t logBeforeDrop = Log().size();
    EXPECT_EQ(target.Drop(&data, 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
    EXPECT_EQ(Log().size(), logBeforeDrop) << "the load started inside Drop: " << Log();
    EXPECT_TRUE(PumpUntil(m_window, [&] { return LogHas("Hex file loaded successfully"); })) << Log();
}

TEST_F(WindowHostWin32Test, LogBoxShowsTheTextUnchangedWithColouredOutcomes)
{
    Connect();
    m_dlg.OnRunApp();         // a line that begins with a lone line feed
    Click(res::IDC_CONNECT);  // Disconnect
    ASSERT_TRUE(LogHas("Device disconnected")) << Log();

    auto* log = m_host.ControlPeer(res::IDC_LOG);
    ASSERT_NE(log, nullptr);
    // The behaviour's text, byte for byte.
    EXPECT_EQ(log->GetText(), m_dlg.m_logText);
    EXPECT_NE(m_dlg.m_logText.find("\nCommand issued to run application\r\n"), std::string::npos);

    // What the box shows: one paragraph per line, each in its colour.
    HWND box = Item(res::IDC_LOG);
    auto colourOf = [&](const std::string& line) -> COLORREF {
        const std::wstring wide = platform::Utf8ToWide(line);
        FINDTEXTEXW find{};
        find.chrg = {0, -1};
        find.lpstrText = wide.c_str();
        if (::SendMessageW(box, EM_FINDTEXTEXW, FR_DOWN | FR_MATCHCASE, reinterpret_cast<LPARAM>(&find)) < 0)
            return 0xFFFFFFFF;
        ::SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&find.chrgText));
        CHARFORMAT2W format{};
        format.cbSize = sizeof(format);
        ::SendMessageW(box, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
        if (format.dwEffects & CFE_AUTOCOLOR)
            return ::GetSysColor(COLOR_WINDOWTEXT);
        return format.crTextColor;
    };
    EXPECT_EQ(colourOf("Device connected"), win32::CWin32LogBox::kSuccessColour);
    EXPECT_EQ(colourOf("Device disconnected"), win32::CWin32LogBox::kFailureColour);
    EXPECT_EQ(colourOf("Bootloader Firmware Version: 1.7"), ::GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(colourOf("Command issued to run application"), ::GetSysColor(COLOR_WINDOWTEXT));

    // Clear Log empties the box too.
    m_dlg.OnClearLog();
    EXPECT_EQ(win32::WindowTextOf(box), "");
    EXPECT_EQ(log->GetText(), "");
}

TEST_F(WindowHostWin32Test, PeersSpeakEachControlsOwnMessages)
{
    // The start-up address of the hidden Ethernet fields, first number first.
    EXPECT_EQ(win32::WindowTextOf(Item(res::IDC_IP_ADDRESS)), "192.168.1.11");
    std::uint32_t address = 0;
    EXPECT_EQ(m_host.ControlPeer(res::IDC_IP_ADDRESS)->GetAddress(address), 4);
    EXPECT_EQ(address, 0xC0A8010Bu);
    EXPECT_EQ(win32::WindowTextOf(Item(res::IDC_UDP_PORT)), "6234");
    EXPECT_EQ(win32::WindowTextOf(Item(res::IDC_VID)), "0x4D8");
    EXPECT_EQ(::SendMessageW(Item(res::IDC_USB_ENABLE), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(m_host.ControlPeer(res::IDC_COM_PORT)->GetCurSel(), -1);

    // The progress bar takes a range beyond 16 bits.
    dlg::IControlPeer* bar = m_host.ControlPeer(res::IDC_PROGRESS);
    bar->SetRange(0, 70000);
    bar->SetPos(65600);
    EXPECT_EQ(::SendMessageW(Item(res::IDC_PROGRESS), PBM_GETPOS, 0, 0), 65600);
    int lower = -1;
    int upper = -1;
    bar->GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 70000);

    // Captions beyond ASCII go through as UTF-8.
    m_host.ControlPeer(res::IDC_CONNECT)->SetText("Verbinden \xE2\x80\x94 Prüfling");
    EXPECT_EQ(win32::WindowTextOf(Item(res::IDC_CONNECT)), "Verbinden \xE2\x80\x94 Prüfling");

    // Every control of the template has a peer, the ones without an id too.
    const auto controls = m_host.TemplateControls();
    EXPECT_EQ(controls.size(), dlg::MainDialogTemplate().items.size());
    for (const auto& control : controls)
        EXPECT_NE(control.peer, nullptr) << control.item->caption;
}

TEST_F(WindowHostWin32Test, WindowMenuHasTheAboutItemAndTheWindowItsIcons)
{
    HMENU menu = ::GetSystemMenu(m_window, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = ::GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(::GetMenuItemID(menu, count - 1), res::IDM_ABOUTBOX);
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, count - 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&About TQX-5 Firmware Loader");
    MENUITEMINFOW separator{};
    separator.cbSize = sizeof(separator);
    separator.fMask = MIIM_FTYPE;
    ASSERT_TRUE(::GetMenuItemInfoW(menu, count - 2, TRUE, &separator));
    EXPECT_NE(separator.fType & MFT_SEPARATOR, 0u);

    EXPECT_NE(::SendMessageW(m_window, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(::SendMessageW(m_window, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_EQ(::SendMessageW(m_window, WM_QUERYDRAGICON, 0, 0), ::SendMessageW(m_window, WM_GETICON, ICON_BIG, 0));
    // A system command that is not the About item goes on to the default.
    EXPECT_FALSE(m_dlg.OnSysCommand(SC_RESTORE));
}

// Runs `look` on the window's thread while a modal box of the window runs
// its own message loop: a thread timer fires inside that loop.
class CWhileModal {
public:
    explicit CWhileModal(std::function<bool()> look) : m_look(std::move(look))
    {
        s_current = this;
        m_timer = ::SetTimer(nullptr, 0, 20, Tick);
    }
    ~CWhileModal()
    {
        ::KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    bool Done() const { return m_done; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (s_current && !s_current->m_done)
            s_current->m_done = s_current->m_look();
    }

    static inline CWhileModal* s_current = nullptr;
    std::function<bool()> m_look;
    UINT_PTR m_timer = 0;
    bool m_done = false;
};

TEST_F(WindowHostWin32Test, AboutItemOpensTheAboutBoxCentredOverTheWindow)
{
    std::string text;
    HWND owner = nullptr;
    bool centred = false;
    bool iconShown = false;
    CWhileModal about([&] {
        HWND box = ::FindWindowW(L"#32770", L"About TQX-5 Firmware loader");
        if (!box || !::IsWindowVisible(box))
            return false;
        owner = ::GetWindow(box, GW_OWNER);
        for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
                iconShown = ::SendMessageW(child, STM_GETICON, 0, 0) != 0;
            else if (text.empty())
                text = win32::WindowTextOf(child);
        }
        RECT outer{};
        RECT inner{};
        ::GetWindowRect(m_window, &outer);
        ::GetWindowRect(box, &inner);
        centred = std::abs((outer.left + outer.right) - (inner.left + inner.right)) <= 2 &&
                  std::abs((outer.top + outer.bottom) - (inner.top + inner.bottom)) <= 2;
        ::SendMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    });
    // The window menu's item; returns once the box is closed.
    ::SendMessageW(m_window, WM_SYSCOMMAND, res::IDM_ABOUTBOX, 0);
    ASSERT_TRUE(about.Done()) << "no About box came up";
    EXPECT_EQ(owner, m_window);
    EXPECT_EQ(text, "TQX-5 Firmware Loader Ver. 1.2");
    EXPECT_TRUE(iconShown) << "icon 136 in the About box";
    EXPECT_TRUE(centred);
    // The window is as it was.
    EXPECT_TRUE(::IsWindowEnabled(m_window));
    EXPECT_TRUE(::IsWindowEnabled(Item(res::IDC_CONNECT)));
    EXPECT_FALSE(m_host.IsModalWindowOpen());
}

TEST_F(WindowHostWin32Test, ProgressTimerFillsTheBarOnceTheAnswerCame)
{
    Connect();
    HWND bar = Item(res::IDC_PROGRESS);
    // Every 300 ms the bar shows the engine's progress: the connection's
    // requests answered, the bar full.
    EXPECT_TRUE(PumpUntil(m_window, [&] {
        const LRESULT maximum = ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
        return maximum > 0 && ::SendMessageW(bar, PBM_GETPOS, 0, 0) == maximum;
    }));
}

TEST_F(WindowHostWin32Test, TheLinkStartsNoRemovalWatchOfItsOwnBesideTheWindows)
{
    // The dialog is told of removals by WM_DEVICECHANGE; a watch of the
    // link's own (a thread and a window) would queue every plug event of
    // the connection for nobody.
    Connect();
    EXPECT_FALSE(m_backend.MonitorAlive());
    EXPECT_EQ(m_dlg.m_engine.m_usb.DeviceChangeHandle(), platform::kNoWaitHandle);
}

TEST_F(WindowHostWin32Test, FailureBoxHasNoOwnerYetHoldsTheWindowUntilRead)
{
    // A link's failure, as the links report theirs; from another thread it
    // is shown on the window's thread.
    HWND box = nullptr;
    HWND owner = reinterpret_cast<HWND>(1);
    bool windowHeld = false;
    DWORD boxThread = 0;
    CWhileModal read([&] {
        box = ::FindWindowW(L"#32770", L"Socket Error");
        if (!box || !::IsWindowVisible(box))
            return false;
        owner = ::GetWindow(box, GW_OWNER);
        boxThread = ::GetWindowThreadProcessId(box, nullptr);
        windowHeld = !::IsWindowEnabled(m_window);
        ::SendMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    });
    std::thread([&] { m_host.MessageBoxes().Show("Socket creation failed!", "Socket Error", platform::MessageIcon::Error); })
        .join();
    ASSERT_TRUE(PumpUntil(m_window, [&] { return read.Done(); }));
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(boxThread, ::GetCurrentThreadId());
    EXPECT_TRUE(windowHeld) << "the window took clicks while the box was up";
    EXPECT_TRUE(::IsWindowEnabled(m_window));
}

// A context menu as the window shows it for WM_CONTEXTMENU to `control`
// at `at`: its items with their greyed state and where it opened, read
// from the open menu's window (class #32768), which is then closed
// without a choice. Nothing when no menu opened.
struct ShownMenu {
    std::vector<std::wstring> items;
    std::vector<bool> grayed;
    RECT frame{};
};

std::optional<ShownMenu> ShowContextMenu(HWND window, HWND control, LPARAM at)
{
    ShownMenu shown;
    CWhileModal menu([&] {
        HWND popup = ::FindWindowW(L"#32768", nullptr);
        if (!popup || !::IsWindowVisible(popup))
            return false;
        const auto handle = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
        for (int i = 0; handle && i < ::GetMenuItemCount(handle); ++i) {
            wchar_t text[64] = {};
            ::GetMenuStringW(handle, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            shown.items.push_back(text);
            shown.grayed.push_back((::GetMenuState(handle, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0);
        }
        ::GetWindowRect(popup, &shown.frame);
        ::EndMenu();
        return true;
    });
    ::SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control), at);
    PumpUntil(window, [&] { return menu.Done(); }, 100);
    if (!menu.Done())
        return std::nullopt;
    return shown;
}

// Whether the item with this text is greyed; nothing when there is none.
std::optional<bool> Grayed(const ShownMenu& menu, const std::wstring& item)
{
    for (std::size_t i = 0; i < menu.items.size(); ++i)
        if (menu.items[i] == item)
            return menu.grayed[i];
    return std::nullopt;
}

TEST_F(WindowHostWin32Test, LogBoxHasItsOwnMenuAndOtherControlsNone)
{
    // A right click on the log box, from the keyboard (no position).
    const std::optional<ShownMenu> menu = ShowContextMenu(m_window, Item(res::IDC_LOG), -1);
    ASSERT_TRUE(menu) << "no menu came up";
    const std::vector<std::wstring> expected = {L"&Copy", L"Select &All", L"", L"Save Log\u2026", L"Clear Log", L"",
                                                L"&About TQX-5 Firmware Loader"};
    EXPECT_EQ(menu->items, expected);
    EXPECT_EQ(Grayed(*menu, L"&Copy"), true) << "nothing is selected, so there is nothing to copy";

    // Elsewhere in the window there is no such menu.
    EXPECT_FALSE(ShowContextMenu(m_window, Item(res::IDC_CONNECT), -1));
}

TEST_F(WindowHostWin32Test, SaveLogAndClearLogAreOfferedOnlyForALogWithLines)
{
    HWND log = Item(res::IDC_LOG);
    std::optional<ShownMenu> menu = ShowContextMenu(m_window, log, -1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(Grayed(*menu, L"Save Log\u2026"), true);
    EXPECT_EQ(Grayed(*menu, L"Clear Log"), true);
    EXPECT_EQ(Grayed(*menu, L"Select &All"), false);

    m_dlg.AppendLog("Device connected");
    menu = ShowContextMenu(m_window, log, -1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(Grayed(*menu, L"Save Log\u2026"), false);
    EXPECT_EQ(Grayed(*menu, L"Clear Log"), false);

    m_dlg.OnClearLog();
    menu = ShowContextMenu(m_window, log, -1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(Grayed(*menu, L"Save Log\u2026"), true);
    EXPECT_EQ(Grayed(*menu, L"Clear Log"), true);
}

TEST_F(WindowHostWin32Test, LogMenuOpensAtTheClickOrFromTheKeyboardAtTheBoxsCorner)
{
    HWND log = Item(res::IDC_LOG);
    RECT box{};
    ::GetWindowRect(log, &box);
    const POINT corner{box.left + 8, box.top + 8};
    const POINT click{box.left + 40, box.top + 30};
    struct Case {
        const char* name;
        LPARAM at;
        POINT expected;
    };
    // From the keyboard (Shift+F10, the menu key) Windows gives -1 for both
    // coordinates: as the whole LPARAM's -1, or in its low 32 bits only.
    const Case cases[] = {
        {"keyboard, LPARAM -1", -1, corner},
        {"keyboard, -1 in the low 32 bits", static_cast<LPARAM>(MAKELPARAM(0xFFFF, 0xFFFF)), corner},
        {"mouse", static_cast<LPARAM>(MAKELPARAM(click.x, click.y)), click},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ShownMenu> menu = ShowContextMenu(m_window, log, c.at);
        ASSERT_TRUE(menu);
        EXPECT_LE(std::abs(menu->frame.left - c.expected.x), 2) << menu->frame.left;
        EXPECT_LE(std::abs(menu->frame.top - c.expected.y), 2) << menu->frame.top;
    }
}

TEST_F(WindowHostWin32Test, SaveLogOpensInTheLastLogFolderElseInDocuments)
{
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::kSettingsKey, L"LogFolder");
    m_dlg.AppendLog("Device connected");
    // The folder the Save Log dialog shows, which is then cancelled.
    auto openedIn = [&] {
        std::wstring folder = L"<no Save Log dialog>";
        CWhileModal look([&] {
            HWND dialog = ::FindWindowW(L"#32770", L"Save Log");
            if (!dialog || !::IsWindowVisible(dialog))
                return false;
            wchar_t path[MAX_PATH] = {};
            ::SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
            folder = path;
            ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return true;
        });
        m_dlg.OnSaveLog();
        return std::filesystem::path(folder);
    };
    PWSTR documents = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents)));
    const std::filesystem::path documentsFolder(documents);
    ::CoTaskMemFree(documents);
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(openedIn(), documentsFolder, error)) << documentsFolder;

    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path logs = std::filesystem::path(temp) / L"vexlo logs";
    std::filesystem::create_directories(logs);
    ASSERT_TRUE(win32::RememberFolderOf(dlg::RecentFolder::Log, platform::PathToUtf8(logs / L"shift.txt")));
    EXPECT_TRUE(std::filesystem::equivalent(openedIn(), logs, error)) << logs;
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::kSettingsKey, L"LogFolder");
    std::filesystem::remove_all(logs);
}

TEST_F(WindowHostWin32Test, EnterInTheLogBoxAsksTheExitQuestion)
{
    // The window starts with the focus in the log box; Enter there is the
    // dialog's OK command, which asks before the window ends.
    HWND log = Item(res::IDC_LOG);
    ::SetFocus(log);
    ASSERT_EQ(::GetFocus(), log);
    std::string question;
    CWhileModal answer([&] {
        HWND box = ::FindWindowW(L"#32770", L"Exit");
        if (!box || !::IsWindowVisible(box))
            return false;
        question = win32::WindowTextOf(::GetDlgItem(box, 0xFFFF));
        ::SendMessageW(box, WM_COMMAND, IDNO, 0);
        return true;
    });
    ::PostMessageW(log, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    ::PostMessageW(log, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001));
    EXPECT_TRUE(PumpUntil(m_window, [&] { return answer.Done(); }, 5000)) << "no exit question";
    EXPECT_EQ(question, "Confirm Exit?");
    EXPECT_TRUE(::IsWindow(m_window)) << "No leaves the window open";
    EXPECT_EQ(win32::WindowTextOf(log), "") << "the log box took no line break";
}

TEST(RecentFolderWin32Test, FolderOfTheLastFileIsRememberedWhileItExists)
{
    // A folder with a name beyond ASCII, below the temporary folder.
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path folder = std::filesystem::path(temp) / L"vexlo Prüfling \u041F";
    std::filesystem::create_directories(folder);
    const std::string file = platform::PathToUtf8(folder / L"app.hex");

    ASSERT_TRUE(win32::RememberFolderOf(dlg::RecentFolder::Image, file));
    EXPECT_EQ(std::filesystem::path(win32::RememberedFolder(dlg::RecentFolder::Image)), folder);
    // The log's folder is kept apart.
    EXPECT_NE(std::filesystem::path(win32::RememberedFolder(dlg::RecentFolder::Log)), folder);

    // A folder that is gone is no place to open a dialog in.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(win32::RememberedFolder(dlg::RecentFolder::Image), L"");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::kSettingsKey, L"ImageFolder");
}

TEST(CommonDialogFilterTest, DescriptionThenItsPatterns)
{
    using namespace std::string_literals;
    EXPECT_EQ(win32::CommonDialogFilter("Hex File (*.hex)"), L"Hex File (*.hex)\0*.hex\0"s);
    EXPECT_EQ(win32::CommonDialogFilter("Images (*.hex *.ihx)"), L"Images (*.hex *.ihx)\0*.hex;*.ihx\0"s);
    EXPECT_EQ(win32::CommonDialogFilter("Anything"), L"Anything\0*.*\0"s);
}

}  // namespace
