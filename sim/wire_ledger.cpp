/*
 * Accounts for the traffic of a simulated link by decoding it in both directions. Each unit is
 * added to its stream's pending tally until a frame ends; the tally then moves to the request or
 * answer totals, and for programming batches to their own totals as well. Requests also add device
 * time and open the programming window, which program answers extend. FormatWireStats turns the
 * totals into text.
 */
#include "sim/wire_ledger.h"

#include "protocol/commands.h"
#include "protocol/frame_codec.h"

#include <algorithm>
#include <sstream>

namespace sim {
namespace {

constexpr std::uint16_t kBodyLimit = 1000;  // the largest request the loader builds

void Add(WireTally& to, const WireTally& from)
{
    to.frames += from.frames;
    to.units += from.units;
    to.bytes += from.bytes;
    to.wireNs += from.wireNs;
}

void PutTally(std::ostringstream& out, const char* name, const WireTally& t)
{
    out << name << "_frames " << t.frames << "\n"
        << name << "_units " << t.units << "\n"
        << name << "_bytes " << t.bytes << "\n"
        << name << "_wire_ns " << t.wireNs << "\n";
}

}  // namespace

std::string FormatWireStats(const WireStats& s)
{
    std::ostringstream out;
    PutTally(out, "requests", s.requests);
    PutTally(out, "answers", s.answers);
    PutTally(out, "program_requests", s.programRequests);
    PutTally(out, "program_answers", s.programAnswers);
    // Indexed by command code like commandRequests, so the order must follow the codes.
    static const char* const kCommandNames[8] = {"other", "boot_info", "erase", "program",
                                                 "read_crc", "run_app", "app_info", "image_info"};
    for (int c = 0; c < 8; ++c)
        out << kCommandNames[c] << "_requests " << s.commandRequests[c] << "\n";
    out << "device_ns " << s.deviceNs << "\n"
        << "program_device_ns " << s.programDeviceNs << "\n"
        << "bound_ns " << s.BoundNs() << "\n"
        << "program_bound_ns " << s.ProgramBoundNs() << "\n"
        << "program_elapsed_ns " << s.ProgramElapsedNs() << "\n"
        << "read_waits " << s.readWaits << "\n"
        << "program_read_waits " << s.programReadWaits << "\n";
    return out.str();
}

// The tally, index and decoder flags live in the stream, so a frame may span many calls: one that
// arrives in three reports is booked as three units when the third completes it.
bool CWireLedger::Feed(Stream& stream, const std::uint8_t* data, std::size_t length, std::int64_t wireNs,
                       Completed& completed) const
{
    stream.pending.units += 1;
    stream.pending.bytes += length;
    stream.pending.wireNs += wireNs;
    bool ended = false;
    std::size_t taken = 0;
    while (taken < length) {
        // The decoder takes a 16-bit length, so a longer unit goes in pieces: 70000 bytes are
        // offered as 65535 first, then whatever is left.
        const std::uint16_t ask = static_cast<std::uint16_t>(std::min<std::size_t>(length - taken, 0xFFFF));
        taken += protocol::DecodeInto(stream.body, kBodyLimit, stream.index, stream.complete, stream.dlePending,
                                      data + taken, ask);
        if (stream.complete) {
            ended = true;
            completed.command = stream.body[0];
            // Has to be worked out before the loop goes on, while body and index still describe
            // this frame.
            completed.deviceNs = DeviceTimeNs(m_deviceTime, stream.body, stream.index);
            stream.complete = false;
            stream.index = 0;
        }
    }
    if (!ended)
        return false;
    completed.units = stream.pending;
    completed.units.frames = 1;
    stream.pending = {};
    return true;
}

std::int64_t CWireLedger::FromLoader(std::int64_t atNs, const std::uint8_t* data, std::size_t length,
                                     std::int64_t wireNs)
{
    // Set by the first unit of a request and kept through the later ones, so it marks when the
    // request began to leave.
    if (m_firstOutNs < 0)
        m_firstOutNs = atNs;
    Completed request;
    if (!Feed(m_out, data, length, wireNs, request))
        return 0;
    // Rounded down to whole grains: with a grain of 1000000, 2500000 ns are booked as 2000000. The
    // caller still gets the full time back.
    const std::int64_t bookedNs = request.deviceNs - request.deviceNs % m_deviceGrainNs;
    Add(m_stats.requests, request.units);
    // Codes outside the known range share slot 0, which also keeps the index inside the array.
    ++m_stats.commandRequests[request.command >= CMD_BOOT_INFO && request.command <= CMD_IMAGE_INFO ? request.command
                                                                                                   : 0];
    m_stats.deviceNs += bookedNs;
    if (request.command == CMD_PROGRAM) {
        Add(m_stats.programRequests, request.units);
        m_stats.programDeviceNs += bookedNs;
        // Only the first batch opens the window. The read waits so far are saved as the baseline
        // for those inside it.
        if (m_stats.programFirstOutNs < 0) {
            m_stats.programFirstOutNs = m_firstOutNs;
            m_readWaitsAtProgramStart = m_stats.readWaits;
        }
    }
    // Cleared only once a request is complete, so the next unit starts the timing of a new one.
    m_firstOutNs = -1;
    return request.deviceNs;
}

void CWireLedger::ToLoader(std::int64_t atNs, const std::uint8_t* data, std::size_t length, std::int64_t wireNs)
{
    Completed answer;
    if (!Feed(m_in, data, length, wireNs, answer))
        return;
    Add(m_stats.answers, answer.units);
    if (answer.command == CMD_PROGRAM) {
        Add(m_stats.programAnswers, answer.units);
        // Each program answer overwrites the end of the window, so the last one counts. With 5
        // waits at the start and 12 now, 7 fall inside; waits after the last answer are left out.
        m_stats.programLastInNs = atNs;
        m_stats.programReadWaits = m_stats.readWaits - m_readWaitsAtProgramStart;
    }
}

void CWireLedger::NoteReadWait()
{
    ++m_stats.readWaits;
}

}  // namespace sim
