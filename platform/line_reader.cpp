/*
 * Cuts a stream into lines inside one reused buffer. Next looks for an LF among the unread bytes
 * between m_begin and m_end; only when it finds none does it move them to the front and read more
 * behind them. That move overwrites the buffer, which is why a view lasts only until the next
 * call.
 */
#include "platform/line_reader.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

}  // namespace

// Twice the longest piece leaves room behind an unfinished line of up to limit bytes, so fread is
// not asked for 0 bytes, which would look like the end.
CLineReader::CLineReader(std::FILE* file, std::size_t limit)
    : m_file(file), m_limit(limit), m_capacity(std::max(kBlockSize, 2 * (limit + 1))),
      m_buffer(std::make_unique_for_overwrite<char[]>(m_capacity))
{
}

bool CLineReader::Next(std::string_view& line)
{
    for (;;) {
        const char* start = m_buffer.get() + m_begin;
        const std::size_t available = m_end - m_begin;
        // With limit 5, "abcde" and its LF still fit the window of 6.
        const std::size_t window = std::min(available, m_limit + 1);
        if (const void* lf = std::memchr(start, '\n', window)) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
            line = std::string_view(start, length);
            m_begin += length;
            return true;
        }
        if (available > m_limit) {
            line = std::string_view(start, m_limit + 1);
            m_begin += m_limit + 1;
            return true;
        }
        if (m_atEnd) {
            if (available == 0)
                return false;
            line = std::string_view(start, available);  // the last line has no line end
            m_begin = m_end;
            return true;
        }
        // Keep the unfinished line and read the next block behind it.
        std::memmove(m_buffer.get(), start, available);
        m_begin = 0;
        m_end = available;
        const std::size_t n = m_file ? std::fread(m_buffer.get() + m_end, 1, m_capacity - m_end, m_file) : 0;
        if (n > 0 && m_observer)
            m_observer(m_buffer.get() + m_end, n);
        m_end += n;
        // The loop runs once more to hand out what is left.
        if (n == 0) {
            m_atEnd = true;
            m_failed = m_file == nullptr || std::ferror(m_file) != 0;
        }
    }
}

}  // namespace platform
