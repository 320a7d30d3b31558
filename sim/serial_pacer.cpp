/*
 * Plays a two-way serial line on a clock the caller supplies: every byte is queued with its
 * arrival time, and Advance releases those that are due. Bytes from FromLoader go to the device,
 * whose answers ScheduleAnswers queues for the way back.
 */
#include "sim/serial_pacer.h"

#include <algorithm>

namespace sim {

CSerialPacer::CSerialPacer(CSimDevice& device, const DeviceTime& deviceTime)
    : m_device(device), m_ledger(deviceTime)
{
}

void CSerialPacer::FromLoader(std::int64_t nowNs, const std::uint8_t* data, std::size_t length)
{
    // With a byte time of 1000 ns, two bytes written at 0 arrive at 1000 and 2000; a third written
    // at 500 waits for the line and arrives at 3000.
    std::int64_t at = std::max(m_toDeviceFreeNs, nowNs);
    for (std::size_t i = 0; i < length; ++i) {
        at += m_byteNs;
        m_toDevice.push_back({data[i], nowNs, at});
    }
    m_toDeviceFreeNs = at;
}

void CSerialPacer::ScheduleAnswers(std::int64_t readyNs)
{
    std::int64_t at = std::max(m_toLoaderFreeNs, readyNs);
    for (const std::vector<std::uint8_t>& piece : m_device.TakeOutput()) {
        for (const std::uint8_t b : piece) {
            at += m_byteNs;
            m_toLoader.push_back({b, readyNs, at});
        }
    }
    m_toLoaderFreeNs = at;
}

void CSerialPacer::Advance(std::int64_t nowNs, std::vector<std::uint8_t>& out)
{
    while (!m_toDevice.empty() && m_toDevice.front().arrivesNs <= nowNs) {
        const Timed t = m_toDevice.front();
        m_toDevice.pop_front();
        const std::int64_t deviceNs = m_ledger.FromLoader(t.sentNs, &t.byte, 1, m_byteNs);
        // One byte per call, so an answer is timed from the byte that completed its request, not
        // from `nowNs`.
        m_device.Receive(&t.byte, 1);
        ScheduleAnswers(t.arrivesNs + deviceNs);
    }
    // Answers the device held back (its answer delay) start when it lets them go.
    ScheduleAnswers(nowNs);
    while (!m_toLoader.empty() && m_toLoader.front().arrivesNs <= nowNs) {
        out.push_back(m_toLoader.front().byte);
        m_ledger.ToLoader(nowNs, &m_toLoader.front().byte, 1, m_byteNs);
        m_toLoader.pop_front();
    }
}

void CSerialPacer::Drop()
{
    m_toDevice.clear();
    m_toLoader.clear();
    // Zero means free, so new bytes don't wait behind dropped ones.
    m_toDeviceFreeNs = 0;
    m_toLoaderFreeNs = 0;
}

std::int64_t CSerialPacer::NextDueNs() const
{
    // Arrival times never fall within a queue, so comparing the two fronts is enough.
    std::int64_t next = -1;
    if (!m_toDevice.empty())
        next = m_toDevice.front().arrivesNs;
    if (!m_toLoader.empty() && (next < 0 || m_toLoader.front().arrivesNs < next))
        next = m_toLoader.front().arrivesNs;
    return next;
}

}  // namespace sim
