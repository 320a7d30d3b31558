// A TQX-5 bootloader in software: takes the loader's bytes, answers every
// request as the device does, and keeps a sparse flash. Transport-free: the
// UDP and pseudo-terminal servers (and the tests' fake HID device) move the
// bytes; this class decides what the device answers and when.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// Flash of a 32-bit address space, erased bytes 0xFF, stored in pages as
// it is written.
class CSimFlash {
public:
    static constexpr std::uint32_t kPageSize = 4096;

    void Erase();
    void Write(std::uint32_t address, const std::uint8_t* data, std::size_t length);
    std::uint8_t Read(std::uint32_t address) const;
    // The CRC-16 (polynomial 0x1021, start value `init`: 0 for XMODEM) of
    // the bytes from start, length bytes; past 0xFFFFFFFF the range goes on
    // at 0. Erased gaps are skipped, not walked: the time grows with the
    // written pages in the range, not with its length.
    std::uint16_t Crc(std::uint32_t start, std::uint32_t length, std::uint16_t init = 0) const;
    // The bytes written since the last erase (or the installed application's
    // before any erase), as address -> byte runs.
    std::map<std::uint32_t, std::vector<std::uint8_t>> WrittenRuns() const;
    // Writes WrittenRuns() as an Intel HEX file (type 04 and 00 records,
    // 32 data bytes a line). False when the file can't be written.
    bool WriteHexFile(const std::string& path) const;

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_pages;       // page index -> bytes
    std::map<std::uint32_t, std::vector<bool>> m_written;             // page index -> written mask
};

struct SimOptions {
    std::uint8_t bootMajor = 1;
    std::uint8_t bootMinor = 7;
    // The application installed at start.
    std::uint8_t appFwMajor = 1;
    std::uint8_t appFwMinor = 0;
    std::uint8_t appHwMajor = 1;
    std::uint8_t appHwMinor = 0;
    std::uint32_t appBuild = 0x0100;
    // After CMD_RUN_APP the device answers nothing until it is back in its
    // bootloader this long later.
    std::uint32_t rebootMs = 1000;
    std::uint32_t answerDelayMs = 0;  // every answer goes out this late
    bool silent = false;              // never answers
    std::uint32_t dropEveryN = 0;     // no answer to every Nth request (0: off)
    std::uint32_t corruptEveryN = 0;  // one CRC byte of every Nth answer flipped (0: off)
    std::uint32_t answerPieces = 1;   // each answer sent in this many pieces
    // How the device computes the CRC of a range: the start value of its
    // CRC-16 (polynomial 0x1021). 0: CRC-16/XMODEM; 0xFFFF: CRC-16/CCITT-FALSE;
    // 0x1D0F: CRC-16/AUG-CCITT, a method the loader does not know.
    std::uint16_t crcInit = kCrcInitXmodem;
    // What CMD_APP_INFO reports: the version record now in flash (false),
    // or the one read when the bootloader started or came back after Run
    // Application (true).
    bool appInfoAtStart = false;
    static constexpr std::uint16_t kCrcInitXmodem = 0x0000;
    static constexpr std::uint16_t kCrcInitCcittFalse = 0xFFFF;
    static constexpr std::uint16_t kCrcInitAugCcitt = 0x1D0F;
};

// Address of the application's version record in flash.
constexpr std::uint32_t kVersionRecordAddress = 0x000AAFE0;

class CSimDevice {
public:
    explicit CSimDevice(const SimOptions& options = {});

    // Takes bytes the loader sent. Thread-safe.
    void Receive(const std::uint8_t* data, std::size_t length);
    // The pieces of answer that are due now, in order; each piece is one
    // write on a stream link or one datagram. Thread-safe.
    std::vector<std::vector<std::uint8_t>> TakeOutput();

    // Sees the command byte of each request the bootloader takes, before it
    // is handled; false drops the request unanswered (a cable pulled as it
    // arrived). Called with the device's lock held: it must not call back
    // into the device. Set before the device is served.
    using RequestGate = std::function<bool(std::uint8_t command)>;
    void SetRequestGate(RequestGate gate);
    // The device reset into its bootloader: a half-received frame and
    // answers not yet sent are lost, a running application ends, and the
    // application information is read again. The flash stays.
    void ResetToBootloader();

    // Fault switches may change while the device runs.
    void SetOptions(const SimOptions& options);
    SimOptions Options() const;

    // A copy of the flash, and the flash written out (see CSimFlash).
    CSimFlash FlashCopy() const;
    bool WriteFlashHex(const std::string& path) const;

    // What the device saw: requests taken per command code (index 0-255),
    // and the last CMD_IMAGE_INFO value.
    std::uint32_t RequestCount(std::uint8_t command) const;
    std::uint32_t EraseCount() const { return RequestCount(2); }
    std::uint32_t LastImageInfo() const;
    bool InApplication() const;

private:
    void HandleBody(const std::uint8_t* body, std::size_t length, std::uint32_t now);
    void Answer(std::uint8_t command, const std::vector<std::uint8_t>& payload, std::uint32_t now);
    void ApplyRecords(const std::uint8_t* data, std::size_t length);
    void InstallApplication();
    // The version record's fields as CMD_APP_INFO reports them, read from flash.
    std::vector<std::uint8_t> ReadAppInfo() const;

    mutable std::mutex m_mutex;
    SimOptions m_options;
    CSimFlash m_flash;
    std::uint8_t m_rxBuffer[1000] = {};  // room for the largest request the loader builds
    std::uint16_t m_rxIndex = 0;
    bool m_frameComplete = false;
    bool m_dlePending = false;
    std::uint32_t m_base = 0;  // address base set by type 02 and 04 records
    std::vector<std::uint8_t> m_lastProgram;  // the batch applied last, to spot a repeat
    std::uint32_t m_baseBeforeLastProgram = 0;
    std::uint32_t m_requests = 0;
    std::uint32_t m_answers = 0;
    std::uint32_t m_counts[256] = {};
    std::uint32_t m_imageInfo = 0;
    bool m_inApplication = false;
    // The application information read when the bootloader started last
    // (reported with appInfoAtStart).
    std::vector<std::uint8_t> m_appInfoAtStart;
    std::uint32_t m_bootloaderBackAt = 0;
    struct Pending {
        std::uint32_t dueAt;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Pending> m_pending;
    RequestGate m_gate;
};

}  // namespace sim
