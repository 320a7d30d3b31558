// What the main window offers beyond its laid-out controls, as a desktop
// application does: a Hex file dropped on it, and the log box's Save Log…
// and Clear Log.
#include "app/vexlo_dlg.h"

#include "platform/file_replace.h"
#include "platform/path_text.h"

#include <cctype>
#include <ctime>
#include <filesystem>

namespace {

// The name Save Log proposes: the program and the moment, so that saved
// logs sort by time.
std::string SuggestedLogName()
{
    const std::time_t now = std::time(nullptr);
    char stamp[32] = "";
    if (const std::tm* local = std::localtime(&now))
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local);
    return std::string("vexlo-log-") + stamp + ".txt";
}

// Named as the file dialog's filter names a Hex file: "*.hex", any case.
bool IsHexFileName(const std::string& path)
{
    constexpr std::string_view kSuffix = ".hex";
    if (path.size() < kSuffix.size())
        return false;
    for (std::size_t i = 0; i < kSuffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - kSuffix.size() + i])) != kSuffix[i])
            return false;
    return true;
}

}  // namespace

std::optional<std::string> CVexloDlg::DroppedHexFile(const std::vector<std::string>& paths)
{
    // One file: several would leave open which one is meant.
    if (paths.size() != 1 || !IsHexFileName(paths.front()))
        return std::nullopt;
    return paths.front();
}

bool CVexloDlg::CanTakeDrop() const
{
    // While an operation runs Load Hex File is disabled: a new image must
    // not replace the one being streamed or verified. While another dialog
    // of the window is open (the file dialog of Load Hex File, a question)
    // the window waits for its answer and takes nothing else.
    return m_loadButton.IsWindowEnabled() && !m_host.IsModalWindowOpen();
}

bool CVexloDlg::OnDropHexFile(const std::string& path)
{
    if (!CanTakeDrop() || !IsHexFileName(path))
        return false;
    SaveRestoreButtons(kSaveButtons);
    FinishLoad(m_engine.ScanImageFile(path));
    return true;
}

std::string CVexloDlg::LogFileName(const std::string& chosen)
{
    const std::string name = platform::PathToUtf8(platform::PathFromUtf8(chosen).filename());
    if (name.empty() || name.find('.') != std::string::npos)
        return chosen;
    return chosen + ".txt";
}

void CVexloDlg::OnSaveLog()
{
    const std::optional<std::string> chosen = m_host.ChooseSaveLogFile(SuggestedLogName());
    if (!chosen || chosen->empty())
        return;
    // A file dialog asks before it returns an existing file's name; a name
    // that the extension made another is asked about here.
    const std::string path = LogFileName(*chosen);
    if (path != *chosen && !ConfirmReplace(path))
        return;
    if (SaveLogTo(path))
        m_host.RememberFolderOf(dlg::RecentFolder::Log, path);
}

bool CVexloDlg::ConfirmReplace(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path file = platform::PathFromUtf8(path);
    if (!std::filesystem::exists(file, error))
        return true;
    return m_host.Messages().AskYesNo(platform::PathToUtf8(file.filename()) + " already exists.\nDo you want to replace it?",
                                      "Save Log", false);
}

bool CVexloDlg::SaveLogTo(const std::string& path)
{
    // The log's text byte for byte as the box holds it (lines ended by CR
    // LF), written whole or not at all: a failed save never leaves half a
    // file, nor spoils a log saved there before.
    std::string error;
    if (platform::WriteWholeFile(path, m_logText, error))
        return true;
    m_host.Messages().Show("The log could not be saved to " + path + ": " + error, "Save Log",
                           platform::MessageIcon::Error);
    return false;
}

void CVexloDlg::OnClearLog()
{
    ClearLog();
}
