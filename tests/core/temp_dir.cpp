#include "tests/core/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexlo_test {

namespace {

// The tests keep paths as UTF-8, as the loader does; a path made from the
// UTF-8 bytes means the same file on every system.
std::filesystem::path FromUtf8(const std::string& path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

TempDir::TempDir()
    : m_path(CreatePrivate())
{
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(FromUtf8(m_path), ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const
{
    const std::string path = File(name);
    std::ofstream out(FromUtf8(path), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(FromUtf8(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace vexlo_test
