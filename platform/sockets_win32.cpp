#include "platform/sockets.h"

#include <winsock2.h>

namespace platform {

namespace {

// WSAStartup once; the matching WSACleanup runs when the process ends,
// after every socket of the program is closed.
class CWinsock {
public:
    CWinsock()
    {
        WSADATA data{};
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        if (m_started && data.wVersion != MAKEWORD(2, 2)) {
            ::WSACleanup();
            m_started = false;
        }
    }
    ~CWinsock()
    {
        if (m_started)
            ::WSACleanup();
    }
    CWinsock(const CWinsock&) = delete;
    CWinsock& operator=(const CWinsock&) = delete;
    bool Started() const { return m_started; }

private:
    bool m_started = false;
};

}  // namespace

bool StartSockets()
{
    static const CWinsock winsock;
    return winsock.Started();
}

}  // namespace platform
