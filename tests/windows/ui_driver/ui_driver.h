// The UI driver's commands: one command in, one answer line out. It keeps
// the window a test drives (wait-window) and the box or dialog in front of
// it (wait-dialog). Commands and answers are in README.md.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "started_program.h"

namespace uidriver {

class CUiDriver {
public:
    // The answer to one command's words: "ok", "ok VALUE" or "error WHY".
    std::string Run(const std::vector<std::string>& words);
    bool QuitAsked() const { return m_quit; }

private:
    std::string Start(const std::string& command_line);
    std::string WaitExit(const std::string& timeout);
    std::string WaitWindow(const std::string& caption, const std::string& timeout);
    std::string WaitDialog(const std::string& caption, const std::string& timeout);
    std::string WaitGone(HWND& window, const char* what, const std::string& timeout);
    std::string Click(HWND parent, const std::string& id);
    std::string Text(HWND parent, const std::string& id);
    std::string Flag(const std::string& id, bool enabled);
    std::string Check(const std::string& id);
    std::string SetText(const std::string& id, const std::string& text);
    std::string WindowText();
    std::string Key(const std::string& key);
    std::string Close();
    std::string DialogText();
    std::string DefaultButton();
    std::string Press(const std::string& id);
    std::string FileDialog(const std::string& caption, const std::string& path, const std::string& timeout);
    std::string Shot(const std::string& path);

    // The current window (or dialog) if it is still there; else an error
    // answer in `error`.
    HWND Current(HWND window, const char* what, std::string& error) const;

    // The process whose windows are looked for; 0 (none started): any.
    DWORD Scope() const { return m_program.Started() ? m_program.Id() : 0; }

    CStartedProgram m_program;
    HWND m_window = nullptr;
    HWND m_dialog = nullptr;
    bool m_quit = false;
};

}  // namespace uidriver
