// vexlo.exe: the window on Windows. A GUI program: the options come from
// the wide command line as UTF-8, and what it has to say about them it says
// in a message box, since it has no console.
#include "app/launch_options.h"
#include "app/vexlo_dlg.h"
#include "app/win32/dialog_host_win32.h"
#include "app/win32/dialog_template_win32.h"
#include "platform/command_line.h"
#include "platform/system_libraries.h"
#include "platform/utf8_path.h"

namespace {

void Tell(const std::string& text, UINT icon)
{
    const std::wstring body = platform::Utf8ToWide(text);
    ::MessageBoxW(nullptr, body.c_str(), L"vexlo", MB_OK | MB_SETFOREGROUND | icon);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Before anything else: no DLL from the program's folder, and every DLL
    // the window needs from the system folder.
    std::string failure;
    if (!platform::PrepareSystemLibraries(failure)) {
        Tell("vexlo: " + failure, MB_ICONERROR);
        return 1;
    }
    LaunchOptions options;
    std::string message;
    bool exitNow = false;
    const std::vector<std::string> arguments = platform::SplitCommandLine(::GetCommandLineW());
    if (!ParseLaunchOptions(arguments, options, message, exitNow)) {
        Tell("vexlo: " + message, MB_ICONERROR);
        return 2;
    }
    if (exitNow) {
        Tell(message, MB_ICONINFORMATION);
        return 0;
    }
    if (!win32::LoadDialogClasses(&failure)) {
        Tell("The window's controls cannot be made: " + failure, MB_ICONERROR);
        return 1;
    }

    win32::CWin32DialogHost host(instance);
    // The links' messages and the window's questions are the dialog's boxes.
    platform::IMessageSink* previous = platform::SetMessageSink(&host.MessageBoxes());
    {
        // The behaviour goes before the host: its engine's worker is stopped,
        // and the links closed, while the host still exists.
        CVexloDlg dlg(host);
        host.DoModal(dlg, options);
    }
    platform::SetMessageSink(previous);
    return 0;
}
