// A private scratch directory that is removed with everything in it when the
// object goes out of scope.
#pragma once
#include <string>

namespace vexlo_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Full path of `name` inside the directory (the file need not exist).
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes `content` byte for byte to `name` and returns its full path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    // Makes a new folder that only this user may enter, under the system's
    // folder for temporary files (temp_dir_posix.cpp, temp_dir_win32.cpp).
    static std::string CreatePrivate();

    std::string m_path;
};

// The whole content of a file; empty when it can't be read.
std::string ReadFile(const std::string& path);

}  // namespace vexlo_test
