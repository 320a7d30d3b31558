/*
 * Plays the bootloader's end of the protocol on a simulated flash. Receive decodes the incoming
 * bytes and gives each finished body to HandleBody, which carries the command out and has Answer
 * queue a reply in m_pending; TakeOutput hands out the pieces that are due. The methods called
 * from outside take m_mutex, while HandleBody, ApplyRecords and Answer run with it already held by
 * Receive and must not lock it again. There is no timer: the return from the application to the
 * bootloader is noticed when the next request comes in.
 */
#include "sim/sim_device.h"

#include "platform/tick.h"
#include "protocol/commands.h"
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Lowest byte first: 78 56 34 12 gives 0x12345678. The casts come before the shifts because a
// promoted byte is a signed int, too small for a top byte shifted by 24.
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The device's clock: a signed difference keeps comparisons right across
// the wrap of the 32-bit tick count.
bool Reached(std::uint32_t now, std::uint32_t at)
{
    // With `at` = 5 just past the wrap and `now` = 0xFFFFFFFE the difference is -7: not reached
    // yet. This holds while the two lie less than 2^31 ticks apart.
    return static_cast<std::int32_t>(now - at) >= 0;
}

}  // namespace

CSimDevice::CSimDevice(const SimOptions& options) : m_options(options)
{
    InstallApplication();
}

void CSimDevice::InstallApplication()
{
    // The version record as the loader's image places it: data bytes 0/1
    // firmware, 4/5 hardware, 8/9 and 12/13 the build number halves.
    std::uint8_t record[16] = {};
    record[0] = m_options.appFwMajor;
    record[1] = m_options.appFwMinor;
    record[4] = m_options.appHwMajor;
    record[5] = m_options.appHwMinor;
    // Build 0x00012345 gives 45 23 at 8/9 and 01 00 at 12/13.
    record[8] = static_cast<std::uint8_t>(m_options.appBuild);
    record[9] = static_cast<std::uint8_t>(m_options.appBuild >> 8);
    record[12] = static_cast<std::uint8_t>(m_options.appBuild >> 16);
    record[13] = static_cast<std::uint8_t>(m_options.appBuild >> 24);
    m_flash.Write(kVersionRecordAddress, record, sizeof record);
    // Read back from the flash, so the snapshot has the same form as a later live reading.
    m_appInfoAtStart = ReadAppInfo();
}

std::vector<std::uint8_t> CSimDevice::ReadAppInfo() const
{
    std::uint8_t r[16];
    for (std::uint32_t i = 0; i < 16; ++i)
        r[i] = m_flash.Read(kVersionRecordAddress + i);
    return {r[0], r[1], r[4], r[5], r[8], r[9], r[12], r[13]};
}

void CSimDevice::SetRequestGate(RequestGate gate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gate = std::move(gate);
}

void CSimDevice::ResetToBootloader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A half-received frame and unsent answers are dropped; the flash, the counters and the record
    // base stay.
    m_rxIndex = 0;
    m_frameComplete = false;
    m_dlePending = false;
    m_pending.clear();
    m_inApplication = false;
    m_appInfoAtStart = ReadAppInfo();
}

void CSimDevice::SetOptions(const SimOptions& options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts from the next request on: answers already queued keep their due time, and the version
    // record in the flash isn't rewritten here.
    m_options = options;
}

SimOptions CSimDevice::Options() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

CSimFlash CSimDevice::FlashCopy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash;
}

bool CSimDevice::WriteFlashHex(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash.WriteHexFile(path);
}

std::uint32_t CSimDevice::RequestCount(std::uint8_t command) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts[command];
}

std::uint32_t CSimDevice::LastImageInfo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_imageInfo;
}

bool CSimDevice::InApplication() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag alone isn't enough: it stays set after the reboot time has passed, until a request
    // or a reset clears it.
    return m_inApplication && !Reached(platform::GetTickCount(), m_bootloaderBackAt);
}

void CSimDevice::Receive(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint32_t now = platform::GetTickCount();
    for (std::size_t i = 0; i < length; ++i) {
        // One byte at a time, so a frame that ends in the middle of `data` is handled before the
        // next one reuses the buffer.
        protocol::DecodeInto(m_rxBuffer, sizeof m_rxBuffer, m_rxIndex, m_frameComplete, m_dlePending, data + i, 1);
        if (m_frameComplete) {
            HandleBody(m_rxBuffer, m_rxIndex, now);
            m_frameComplete = false;
            // Cleared only now, because HandleBody needs it as the body's length.
            m_rxIndex = 0;
        }
    }
}

std::vector<std::vector<std::uint8_t>> CSimDevice::TakeOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint32_t now = platform::GetTickCount();
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t due = 0;
    // Stops at the first piece that isn't due, so answers leave in the order they were queued even
    // if the delay was shortened in between.
    while (due < m_pending.size() && Reached(now, m_pending[due].dueAt))
        out.push_back(std::move(m_pending[due++].bytes));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(due));
    return out;
}

void CSimDevice::HandleBody(const std::uint8_t* body, std::size_t length, std::uint32_t now)
{
    if (m_inApplication) {
        if (!Reached(now, m_bootloaderBackAt))
            return;  // the application runs: nobody listens to the bootloader protocol
        m_inApplication = false;
        m_appInfoAtStart = ReadAppInfo();  // the bootloader has started again
    }
    const std::uint8_t command = body[0];
    // The gate runs with m_mutex held, so it must not call a method of this device that locks. A
    // refused request isn't counted.
    if (m_gate && !m_gate(command))
        return;
    const std::uint8_t* payload = body + 1;
    // The body is the command, the payload and two CRC bytes, so `length` must be at least 3.
    const std::size_t payloadLength = length - 3;
    ++m_counts[command];
    ++m_requests;
    // A silent device counts the request but doesn't carry it out.
    if (m_options.silent)
        return;
    // Decided here but used only at the end, so the command still takes effect and just its answer
    // is lost. With dropEveryN = 3 that hits requests 3, 6, 9; unknown commands count too.
    const bool dropAnswer = m_options.dropEveryN != 0 && m_requests % m_options.dropEveryN == 0;

    std::vector<std::uint8_t> answer;
    // Leaving by `break` sends an answer, even with an empty payload, as for an erase; leaving by
    // `return` sends none.
    switch (command) {
    case CMD_BOOT_INFO:
        answer = {m_options.bootMajor, m_options.bootMinor};
        break;
    case CMD_ERASE:
        m_flash.Erase();
        m_base = 0;
        // Forgotten, so that the same batch sent after an erase counts as new, not as a repeat.
        m_lastProgram.clear();
        break;
    case CMD_PROGRAM: {
        // A repeat of the batch just applied (its answer was lost) is applied
        // again from the same base, so a type 02/04 record inside it can't
        // shift the records before it.
        std::vector<std::uint8_t> batch(payload, payload + payloadLength);
        // Say the base is 0 and the batch holds data at 0x0100, then a type 04 record with 0x0001.
        // Repeated without going back, the data would land at 0x10100.
        if (batch == m_lastProgram)
            m_base = m_baseBeforeLastProgram;
        m_baseBeforeLastProgram = m_base;
        ApplyRecords(payload, payloadLength);
        m_lastProgram = std::move(batch);
        break;
    }
    case CMD_READ_CRC: {
        if (payloadLength < 8)
            return;
        const std::uint16_t crc = m_flash.Crc(Le32(payload), Le32(payload + 4), m_options.crcInit);
        answer = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
        break;
    }
    case CMD_RUN_APP:
        // No answer is sent; requests are ignored until the reboot time is over.
        m_inApplication = true;
        m_bootloaderBackAt = now + m_options.rebootMs;
        return;
    case CMD_APP_INFO:
        // The snapshot keeps showing the old version after programming, until the bootloader
        // starts again.
        answer = m_options.appInfoAtStart ? m_appInfoAtStart : ReadAppInfo();
        break;
    case CMD_IMAGE_INFO:
        // A shorter payload leaves the old value but is still answered.
        if (payloadLength >= 4)
            m_imageInfo = Le32(payload);
        break;
    default:
        return;  // unknown commands get no answer
    }
    if (!dropAnswer)
        Answer(command, answer, now);
}

// The device's own reading of the records it is sent, kept apart from the
// loader's (image/hex_record.h) on purpose: an independent decoding of
// types, offsets and bases is what lets the simulator catch a mistake the
// loader's reading makes, where a shared one would repeat it on both sides.
void CSimDevice::ApplyRecords(const std::uint8_t* data, std::size_t length)
{
    std::size_t pos = 0;
    // Besides its data a record has 5 bytes: count, two of offset, type, and one after the data
    // that is stepped over. A count of 16 makes 21.
    while (pos + 5 <= length) {
        const std::uint8_t* r = data + pos;
        const std::size_t count = r[0];
        if (pos + 5 + count > length)
            break;  // a cut record: the rest of the batch is not trusted
        const std::uint16_t offset = static_cast<std::uint16_t>((r[1] << 8) | r[2]);
        const std::uint8_t type = r[3];
        const std::uint8_t* d = r + 4;
        switch (type) {
        case 0x00:
            m_flash.Write(m_base + offset, d, count);
            break;
        // 02 and 04 set the base for the records that follow, later batches included: 0x1000 gives
        // 0x10000 as type 02 and 0x10000000 as type 04.
        case 0x02:
            if (count >= 2)
                m_base = static_cast<std::uint32_t>((d[0] << 8) | d[1]) << 4;
            break;
        case 0x04:
            if (count >= 2)
                m_base = static_cast<std::uint32_t>((d[0] << 8) | d[1]) << 16;
            break;
        default:
            break;  // 01, 03, 05 accepted; other types (0xFA included) ignored
        }
        pos += 5 + count;
    }
}

void CSimDevice::Answer(std::uint8_t command, const std::vector<std::uint8_t>& payload, std::uint32_t now)
{
    // Takes up to 297 payload bytes beside the command and the CRC; the answers made in HandleBody
    // have at most 8.
    std::uint8_t body[300];
    const std::size_t bodyLength = 1 + payload.size() + 2;
    body[0] = command;
    std::copy(payload.begin(), payload.end(), body + 1);
    const std::uint16_t crc = protocol::Crc16(body, static_cast<std::uint32_t>(1 + payload.size()));
    body[bodyLength - 2] = static_cast<std::uint8_t>(crc);
    body[bodyLength - 1] = static_cast<std::uint8_t>(crc >> 8);
    // Answers are counted apart from requests. The flip comes after the CRC is computed, so the
    // frame is well formed but its check fails.
    ++m_answers;
    if (m_options.corruptEveryN != 0 && m_answers % m_options.corruptEveryN == 0)
        body[bodyLength - 2] ^= 0x5A;
    std::uint8_t frame[2 * sizeof body + 2];
    const std::uint16_t frameLength = protocol::StuffFrame(body, static_cast<std::uint16_t>(bodyLength), frame);

    // 0 pieces counts as 1, and there are never more pieces than bytes, so none is empty.
    const std::uint32_t pieces = std::max<std::uint32_t>(1, std::min<std::uint32_t>(m_options.answerPieces, frameLength));
    const std::uint32_t dueAt = now + m_options.answerDelayMs;
    std::size_t start = 0;
    for (std::uint32_t p = 0; p < pieces; ++p) {
        // Multiplying before dividing spreads the remainder and ends exactly at the last byte: 10
        // bytes in 3 pieces end at 3, 6 and 10.
        const std::size_t end = frameLength * (p + 1) / pieces;
        m_pending.push_back({dueAt, std::vector<std::uint8_t>(frame + start, frame + end)});
        start = end;
    }
}

}  // namespace sim
