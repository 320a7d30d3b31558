// The file choice behind "Load Hex File": a file dialog in the window, the
// path from the command line in the loader, a fixture path in tests.
#pragma once
#include <optional>
#include <string>

namespace platform {

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // Lets the user pick an existing file. The filter is given in the
    // "Description (*.ext)" form. Returns the full path, or nothing when the
    // choice was cancelled.
    virtual std::optional<std::string> ChooseOpenFile(const std::string& filter) = 0;
};

// A chooser that always answers with one fixed path (or cancels when empty).
class FixedFileChooser final : public IFileChooser {
public:
    explicit FixedFileChooser(std::optional<std::string> path = std::nullopt) : m_path(std::move(path)) {}
    void SetPath(std::optional<std::string> path) { m_path = std::move(path); }
    std::optional<std::string> ChooseOpenFile(const std::string&) override { return m_path; }

private:
    std::optional<std::string> m_path;
};

}  // namespace platform
