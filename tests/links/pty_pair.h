// A pseudo-terminal pair for serial tests: the link opens the slave path
// like a serial port; the test talks through the master and looks at the
// line settings through its own descriptor on the slave.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexlo_test {

class PtyPair {
public:
    PtyPair();  // throws std::runtime_error when no pseudo-terminal can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return m_master; }
    int Slave() const { return m_slave; }
    const std::string& SlavePath() const { return m_slavePath; }

    // Writes all bytes to the master.
    void SendFromMaster(const std::vector<std::uint8_t>& bytes) const;
    // Closes the master: the slave's line hangs up, as a USB serial adapter
    // pulled out.
    void CloseMaster();
    // Reads from the master until `count` bytes came or `timeoutMs` passed.
    std::vector<std::uint8_t> ReceiveAtMaster(std::size_t count, int timeoutMs) const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

}  // namespace vexlo_test
