// Fast line input for large text files: the file is read in big blocks and
// each line is handed out as a view into the block, without a copy or an
// allocation per line. Lines keep their line end (LF or CR LF) as the file
// has it.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

class CLineReader {
public:
    // Lines longer than `limit` characters come back cut to limit + 1
    // characters (so the caller sees that they are too long); the rest of
    // such a line then comes back as the next lines.
    CLineReader(std::FILE* file, std::size_t limit);

    // The next line, valid until the next call. False at the end of the
    // file or on a read error (see Failed).
    bool Next(std::string_view& line);
    bool Failed() const { return m_failed; }
    // Hands every block to `observer` as it is read from the file, so that
    // a digest of the file covers exactly the bytes the lines came from.
    void SetBlockObserver(std::function<void(const char* data, std::size_t length)> observer)
    {
        m_observer = std::move(observer);
    }

private:
    std::FILE* m_file;
    std::size_t m_limit;
    // Not zero-filled: only what was read is ever looked at.
    std::size_t m_capacity;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_begin = 0;  // first byte not yet handed out
    std::size_t m_end = 0;    // one past the last byte read
    bool m_atEnd = false;
    bool m_failed = false;
    std::function<void(const char*, std::size_t)> m_observer;
};

}  // namespace platform
