#include "protocol/flash_engine.h"

#include "platform/tick.h"
#include "platform/timer_resolution.h"

#include <cstring>

namespace {

bool IsReportedCommand(std::uint8_t command)
{
    return command == CMD_BOOT_INFO || command == CMD_ERASE || command == CMD_PROGRAM ||
           command == CMD_READ_CRC || command == CMD_APP_INFO;
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A request of `length` body bytes before its CRC fits when the body with
// its CRC fits the request area and its frame, every byte escaped, fits the
// frame area.
bool RequestFits(std::size_t length)
{
    const std::size_t body = length + 2;
    return body <= CFlashEngine::kAreaSize && 2 * body + 2 <= CFlashEngine::kAreaSize;
}

}  // namespace

CFlashEngine::CFlashEngine() = default;

CFlashEngine::~CFlashEngine()
{
    StopWorker();
    // The members then close their own links and file.
}

int CFlashEngine::OpenLink(LinkKind kind, int comPortIndex, int baudIndex, int vendorId, int productId,
                           std::uint16_t udpPort, std::uint32_t ipAddress)
{
    m_activeLink = kind;
    switch (kind) {
    case LINK_USB:
        return m_usb.Open(vendorId, productId) ? 1 : 0;
    case LINK_SERIAL:
        m_serial.Open(comPortIndex, baudIndex);
        return m_serial.IsOpen() ? 1 : 0;
    case LINK_UDP:
        return m_udp.Open(udpPort, ipAddress) ? 1 : 0;
    }
    return 0;
}

bool CFlashEngine::IsLinkOpen(LinkKind kind) const
{
    switch (kind) {
    case LINK_USB:
        return m_usb.IsOpen();
    case LINK_SERIAL:
        return m_serial.IsOpen();
    case LINK_UDP:
        return m_udp.IsOpen();
    }
    return false;
}

void CFlashEngine::CloseLink()
{
    switch (m_activeLink) {
    case LINK_USB:
        m_usb.Close();
        break;
    case LINK_SERIAL:
        m_serial.Close();
        break;
    case LINK_UDP:
        m_udp.Close();
        break;
    }
}

void CFlashEngine::StartWorker(platform::INotifyTarget* notifyWindow)
{
    m_notifyWnd = notifyWindow;
    if (m_thread.joinable())
        return;
    m_stop = false;
    try {
        m_thread = std::thread(&CFlashEngine::WorkerMain, this);
    } catch (const std::system_error&) {
        // No worker: requests are built but not sent.
    }
}

void CFlashEngine::StopWorker()
{
    if (!m_thread.joinable())
        return;
    m_exited = false;
    m_stop = true;
    platform::Sleep(kStopWaitMs);
    // The worker sees m_stop within one cycle (a link read waits at most
    // 100 ms), so this join returns at once in practice.
    m_thread.join();
}

void CFlashEngine::StopWorkerPromptly()
{
    if (!m_thread.joinable())
        return;
    m_exited = false;
    m_stop = true;
    m_thread.join();
}

void CFlashEngine::ResetTransaction()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_triesLeft = 0;
    m_txState = TX_IDLE;
    m_noResponse = false;
    m_deadline = 0;
    m_frameComplete = false;
    m_rxIndex = 0;
    m_dlePending = false;
    m_holdAnswers = 0;
    m_firstBatch = true;
    m_windingDown = false;
}

void CFlashEngine::WindDown()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_windingDown = true;
}

void CFlashEngine::WorkerMain()
{
    // The 1 ms pause below must be 1 ms, not a 15.6 ms Windows timer tick.
    const platform::CFineTimerScope fineTimers;
    while (!m_stop) {
        m_movedData = false;
        ReceiveStep();
        TransmitStep();
        ++m_workerCycles;
        // The pause only spaces out cycles that found nothing to do; while
        // data flows the next cycle follows at once (a link's read already
        // waits when nothing comes). On USB a batch is about 5 ms on the
        // wire: a pause on that path would cost up to a sixth of it.
        if (!m_movedData)
            platform::Sleep(1);
    }
    m_exited = true;
}

std::uint16_t CFlashEngine::ReadLink(std::uint8_t* area, std::uint16_t ask)
{
    switch (m_activeLink) {
    case LINK_USB:
        return m_usb.Read(area, ask);
    case LINK_SERIAL:
        return m_serial.Read(area, ask);
    case LINK_UDP:
        return m_udp.Read(area, ask);
    }
    return 0;
}

void CFlashEngine::WriteFrame(const std::uint8_t* bytes, std::uint16_t length)
{
    switch (m_activeLink) {
    case LINK_USB:
        m_usb.Write(bytes, length);
        break;
    case LINK_SERIAL:
        m_serial.Write(bytes, length);
        break;
    case LINK_UDP:
        m_udp.Write(bytes, length);
        break;
    }
}

void CFlashEngine::DecodeBytes(const std::uint8_t* data, std::uint16_t count)
{
    protocol::DecodeInto(m_rxBuffer, protocol::kRxLimit, m_rxIndex, m_frameComplete, m_dlePending, data, count);
}

void CFlashEngine::DiscardLinkInput()
{
    switch (m_activeLink) {
    case LINK_USB:
        m_usb.DiscardInput();
        break;
    case LINK_SERIAL:
        m_serial.DiscardInput();
        break;
    case LINK_UDP:
        m_udp.DiscardInput();
        break;
    }
}

void CFlashEngine::Post(std::uint32_t message, std::uint32_t wParam, std::vector<std::uint8_t> payload)
{
    if (platform::INotifyTarget* target = m_notifyWnd.load())
        target->Post(message, wParam, std::move(payload));
}

void CFlashEngine::ReceiveStep()
{
    std::uint8_t area[protocol::kRxBufferSize];
    const std::uint16_t n = ReadLink(area, kReadAsk);
    if (n > 0)
        m_movedData = true;
    ReceiveBytes(area, n);

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_noResponse) {
        m_noResponse = false;
        const std::uint8_t command = m_command;
        if (IsReportedCommand(command))
            Post(platform::WM_BOOT_NORESPONSE, command, {});
    }
}

void CFlashEngine::ReceiveBytes(const std::uint8_t* data, std::uint16_t count)
{
    std::uint16_t taken = 0;
    while (taken < count) {
        taken = static_cast<std::uint16_t>(taken + protocol::DecodeInto(m_rxBuffer, protocol::kRxLimit, m_rxIndex,
                                                                        m_frameComplete, m_dlePending, data + taken,
                                                                        static_cast<std::uint16_t>(count - taken)));
        if (!m_frameComplete)
            return;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (IsAnswerToCurrent()) {
            // The rest of this read (a report's filler, say) is not looked at.
            TakeAnswer();
            return;
        }
        DropFrame();
    }
}

bool CFlashEngine::IsAnswerToCurrent() const
{
    // The device answers with the request's own command byte: a frame with
    // another one is a late answer to an earlier request or a stray frame,
    // and a frame before the request went out cannot be its answer.
    return m_rxBuffer[0] == m_command && (m_txState == TX_AWAITING || m_noResponse);
}

void CFlashEngine::TakeAnswer()
{
    const std::uint16_t sends = static_cast<std::uint16_t>(m_tries - m_triesLeft);
    if (protocol::IRequestTrace* trace = m_trace.load())
        trace->Answered(m_command, sends);
    if (sends > 1) {
        m_holdCommand = m_command;
        m_holdAnswers = static_cast<std::uint16_t>(sends - 1);
        m_holdUntil = m_deadline;
    } else {
        m_holdAnswers = 0;
    }
    m_txState = TX_IDLE;
    m_triesLeft = 0;
    m_frameComplete = false;
    m_noResponse = false;
    DispatchResponse();
}

void CFlashEngine::DropFrame()
{
    if (m_holdAnswers > 0 && m_rxBuffer[0] == m_holdCommand)
        --m_holdAnswers;
    m_frameComplete = false;
    ++m_droppedFrames;
}

void CFlashEngine::DispatchResponse()
{
    const std::uint8_t command = m_rxBuffer[0];
    // The payload: the bytes after the command byte, without the CRC.
    std::vector<std::uint8_t> payload;
    if (m_rxIndex >= 3)
        payload.assign(m_rxBuffer + 1, m_rxBuffer + (m_rxIndex - 2));

    switch (command) {
    case CMD_BOOT_INFO:
        if (!m_windingDown)
            BuildRequest(CMD_APP_INFO, kAppInfoTries, kAppInfoTimeoutMs);
        Post(platform::WM_BOOT_RESPONSE, command, std::move(payload));
        break;
    case CMD_ERASE:
    case CMD_READ_CRC:
    case CMD_APP_INFO:
        Post(platform::WM_BOOT_RESPONSE, command, std::move(payload));
        break;
    case CMD_PROGRAM:
        // Every record read so far went out in the batch just answered,
        // except one held over for the next batch.
        m_recordsAcknowledged = m_image.m_recordsRead - (m_heldLength ? 1 : 0);
        if (m_windingDown)
            break;
        m_firstBatch = false;
        if (!BuildRequest(CMD_PROGRAM, m_tries, m_timeoutMs))
            Post(platform::WM_BOOT_RESPONSE, CMD_PROGRAM, std::move(payload));
        m_firstBatch = true;
        break;
    default:
        break;
    }
}

void CFlashEngine::TransmitStep()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::uint32_t now = platform::GetTickCount();
    if (m_windingDown) {
        // A request not yet sent is dropped; the one in flight is given the
        // rest of its time-out to be answered, then ends without a notice.
        if (m_txState == TX_IDLE || platform::TickAfter(now, m_deadline)) {
            m_triesLeft = 0;
            m_txState = TX_IDLE;
        }
        return;
    }
    if (m_txState == TX_IDLE) {
        if (m_triesLeft == 0)
            return;
        if (m_holdAnswers > 0) {
            if (m_command == m_holdCommand && !platform::TickAfter(now, m_holdUntil))
                return;  // a second answer to the last request may still come
            m_holdAnswers = 0;
        }
        // Whatever waits on the link now arrived before this request went
        // out, so it cannot be its answer.
        DiscardLinkInput();
        SendCurrentFrame();
        m_txState = TX_AWAITING;
        m_deadline = platform::GetTickCount() + m_timeoutMs;
        return;
    }
    // Every send, the last one included, is given its whole time-out: an
    // answer that is slow to arrive (a long erase, a frame in several pieces)
    // must not be reported as missing while the device is still in time.
    // The comparison holds across the wrap of the 32-bit tick count.
    if (!platform::TickAfter(now, m_deadline))
        return;
    if (m_triesLeft == 0) {
        m_noResponse = true;
        m_txState = TX_IDLE;
        return;
    }
    m_deadline = now + m_timeoutMs;
    SendCurrentFrame();
}

void CFlashEngine::SendCurrentFrame()
{
    WriteFrame(m_frame, m_frameLength);
    m_movedData = true;
    ++m_sends;
    m_triesLeft = static_cast<std::uint16_t>(m_triesLeft - 1);
    if (protocol::IRequestTrace* trace = m_trace.load())
        trace->Sent(m_command, static_cast<std::uint16_t>(m_tries - m_triesLeft), m_tries);
}

bool CFlashEngine::BuildProgramBatch(std::uint16_t& length)
{
    m_request[0] = CMD_PROGRAM;
    if (m_firstBatch) {
        if (!m_image.Rewind())
            return false;
        m_heldLength = 0;
        m_recordsAcknowledged = 0;
    }
    std::size_t l = 1;
    for (int records = 0; records < kRecordsPerBatch; ++records) {
        if (m_heldLength == 0)
            m_heldLength = m_image.ReadRecord(m_heldRecord, kRecordLineLimit);
        if (m_heldLength == 0)
            break;  // end of the image
        if (!RequestFits(l + m_heldLength))
            break;  // held over: it opens the next batch
        std::memcpy(m_request + l, m_heldRecord, m_heldLength);
        l += m_heldLength;
        m_heldLength = 0;
    }
    if (l == 1)
        return false;  // the image has no further record
    length = static_cast<std::uint16_t>(l);
    return true;
}

bool CFlashEngine::BuildRequest(std::uint8_t command, std::uint16_t tries, std::uint16_t timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_frameLength = 0;
    m_command = command;
    if (command < CMD_BOOT_INFO || command > CMD_IMAGE_INFO)
        return false;

    std::uint16_t length = 0;
    m_request[0] = command;
    switch (command) {
    case CMD_BOOT_INFO:
    case CMD_ERASE:
    case CMD_APP_INFO:
        length = 1;
        break;
    case CMD_RUN_APP:
        length = 1;
        tries = 1;
        timeoutMs = 10;
        break;
    case CMD_IMAGE_INFO: {
        const std::uint32_t identity = m_imageBuild + m_imageVersion[0] + m_imageVersion[1] +
                                       m_imageVersion[2] + m_imageVersion[3];
        PutLe32(m_request + 1, identity);
        length = 5;
        break;
    }
    case CMD_READ_CRC: {
        std::uint32_t start = 0;
        std::uint32_t size = 0;
        std::uint16_t crc = 0;
        m_image.GetCrcData(start, size, crc);
        length = PutCrcPayload(start, size, crc);
        break;
    }
    case CMD_PROGRAM:
        if (!BuildProgramBatch(length))
            return false;
        break;
    default:
        return false;
    }

    Commit(length, tries, timeoutMs);
    return true;
}

bool CFlashEngine::BuildReadCrc(std::uint32_t start, std::uint32_t length, std::uint16_t expectedCrc,
                                std::uint16_t tries, std::uint16_t timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_frameLength = 0;
    m_command = CMD_READ_CRC;
    m_request[0] = CMD_READ_CRC;
    Commit(PutCrcPayload(start, length, expectedCrc), tries, timeoutMs);
    return true;
}

std::uint16_t CFlashEngine::PutCrcPayload(std::uint32_t start, std::uint32_t length, std::uint16_t expectedCrc)
{
    PutLe32(m_request + 1, start);
    PutLe32(m_request + 5, length);
    m_request[9] = static_cast<std::uint8_t>(expectedCrc);
    m_request[10] = static_cast<std::uint8_t>(expectedCrc >> 8);
    return 11;
}

void CFlashEngine::Commit(std::uint16_t length, std::uint16_t tries, std::uint16_t timeoutMs)
{
    m_frameLength = protocol::EncodeFrame(m_request, length, m_frame);
    m_sends = 0;
    m_tries = tries;
    m_timeoutMs = timeoutMs;
    m_triesLeft = tries;  // last: from here on the worker may send it
}

bool CFlashEngine::LoadImage()
{
    if (!ChooseAndScanImage())
        return false;
    BuildRequest(CMD_IMAGE_INFO, kImageInfoTries, kImageInfoTimeoutMs);
    return true;
}

bool CFlashEngine::ChooseAndScanImage()
{
    // The choice may take the user a while; the worker goes on meanwhile.
    const auto path = m_image.ChooseFile();
    if (!path)
        return false;
    return ScanImageFile(*path);
}

bool CFlashEngine::ScanImageFile(const std::string& path)
{
    // The worker reads the image for the next programming batch: the image
    // is replaced only between two of the worker's steps.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_heldLength = 0;  // a record held over from the earlier image is not this one's
    m_evidence = std::make_shared<const protocol::ImageEvidence>();
    if (!m_image.ScanFile(path))
        return false;
    TakeLoadedImage();
    return true;
}

void CFlashEngine::UseImageSnapshot(std::shared_ptr<const CImageSnapshot> snapshot, const std::string& path,
                                    std::shared_ptr<const protocol::ImageEvidence> evidence)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_heldLength = 0;
    m_image.UseSnapshot(std::move(snapshot), path);
    TakeLoadedImage(std::move(evidence));
}

void CFlashEngine::TakeLoadedImage(std::shared_ptr<const protocol::ImageEvidence> evidence)
{
    m_evidence = evidence ? std::move(evidence)
                          : std::make_shared<const protocol::ImageEvidence>(
                                protocol::ExamineImage(m_image, kMaxOutsideRegions));
    const ImageInfo& info = m_image.m_info;
    m_imageVersion[0] = info.fwMajor;
    m_imageVersion[1] = info.fwMinor;
    m_imageVersion[2] = info.hwMajor;
    m_imageVersion[3] = info.hwMinor;
    m_imageBuild = info.buildNumber;
}

void CFlashEngine::GetProgress(int& done, int& total) const
{
    const std::uint8_t command = m_command;
    if (command == CMD_PROGRAM) {
        done = m_image.m_recordsRead;
        total = m_image.m_info.recordCount;
    } else if (command >= CMD_BOOT_INFO && command <= CMD_IMAGE_INFO) {
        const std::uint16_t tries = m_tries;
        done = tries - m_triesLeft;
        total = tries;
    }
}

bool CFlashEngine::IsRequestPending() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_triesLeft != 0 || m_txState == TX_AWAITING || m_noResponse;
}

std::uint16_t CFlashEngine::GetExpectedCrc() const
{
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint16_t crc = 0xFFFF;
    m_image.GetCrcData(start, size, crc);
    return crc;
}

bool CFlashEngine::IsOpenedDevice(LinkKind kind, const std::string& name) const
{
    return kind == LINK_USB && m_usb.IsOpenedDevice(name);
}
