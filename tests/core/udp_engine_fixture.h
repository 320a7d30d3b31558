// An engine whose active link is a real UDP socket talking to a UdpPeer on
// 127.0.0.1, with a recorder as its notification target. Tests either step
// the engine by hand or start its worker.
#pragma once
#include "protocol/flash_engine.h"
#include "tests/core/test_support.h"

#include <gtest/gtest.h>

namespace vexlo_test {

class UdpEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_engine.OpenLink(LINK_UDP, 0, 0, 0, 0, m_peer.Port(), UdpPeer::Address());
        ASSERT_TRUE(m_engine.IsLinkOpen(LINK_UDP));
        m_engine.m_notifyWnd = &m_recorder;
    }
    void TearDown() override { m_engine.StopWorker(); }

    // Runs one transmit step and waits until the peer has the datagram it
    // sent (and its answer, if any, is on the way back).
    void SendAndWait()
    {
        const std::size_t before = m_peer.ReceivedCount();
        m_engine.TransmitStep();
        ASSERT_TRUE(m_peer.WaitForCount(before + 1, kLong));
    }

    // Loads `text` as the engine's image.
    void LoadImage(const std::string& text)
    {
        ASSERT_TRUE(m_engine.m_image.ScanFile(m_dir.Write("image.hex", text))) << m_engine.m_image.LastError();
    }

    // An image of `records` data records of 16 bytes and the end record:
    // ceil((records + 1) / 11) programming batches.
    void LoadRecords(int records)
    {
        std::string text;
        for (int i = 0; i < records; ++i)
            text += RecordLine(MakeRecord(0, static_cast<std::uint16_t>(16 * i), Bytes(16, static_cast<std::uint8_t>(i)))) + "\n";
        text += RecordLine(MakeRecord(1, 0, {})) + "\n";
        LoadImage(text);
    }

    static constexpr std::chrono::milliseconds kLong{10000};  // bound for what must happen

    TempDir m_dir;
    NotificationRecorder m_recorder;
    UdpPeer m_peer;
    CFlashEngine m_engine;  // last: stopped and closed before the peer goes
};

}  // namespace vexlo_test
