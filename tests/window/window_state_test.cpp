// The window's behaviour without a device and without a window system: the
// state it opens in, the data exchange, the log box, the link check boxes,
// the development options, the exit question, the About item, the message
// map, Load Hex File, Connect with no device present, and device-change
// events that must be ignored.
#include "app/launch_options.h"
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "platform/file_chooser.h"
#include "test_dialog_host.h"
#include "test_image.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

using namespace res;
using namespace windowtest;

namespace {

class WindowState : public ::testing::Test {
protected:
    RecordingSink sink;
    TestWindow w;
    CVexloDlg& d = w.dlg;
    vexlo_test::TempDir dir;
};

TEST_F(WindowState, OpensWithOnlyConnectOnTheUsbLink)
{
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Connect");
    EXPECT_EQ(w.Peer(IDC_USB_ENABLE).check, dlg::kChecked);
    EXPECT_EQ(w.Peer(IDC_SERIAL_ENABLE).check, dlg::kUnchecked);
    EXPECT_EQ(w.Peer(IDC_VID).text, "0x4D8");
    EXPECT_EQ(w.Peer(IDC_PID).text, "0x03C");
    for (int id : {IDC_VID, IDC_PID, IDC_COM_PORT, IDC_BAUD, IDC_IP_ADDRESS, IDC_UDP_PORT})
        EXPECT_FALSE(w.Peer(id).enabled) << id;
    EXPECT_EQ(d.m_comPortCombo.GetCurSel(), -1);
    EXPECT_EQ(d.m_baudCombo.GetCurSel(), -1);
    EXPECT_TRUE(d.m_logText.empty());
    EXPECT_TRUE(w.Peer(IDC_LOG).text.empty());
    EXPECT_EQ(d.m_linkKind, LINK_USB);
    // The default address read from its dotted text, in host order.
    EXPECT_EQ(d.m_ipAddress, 0xC0A8010Bu);
    EXPECT_EQ(w.Peer(IDC_IP_ADDRESS).address, 0xC0A8010Bu);
    EXPECT_EQ(d.m_udpPort, 6234u);
    EXPECT_EQ(w.Peer(IDC_UDP_PORT).text, "6234");
    EXPECT_FALSE(d.m_connected);
    EXPECT_FALSE(d.m_epvChain);
    EXPECT_EQ(d.m_progress.GetPos(), 0);
    // The Ethernet group is laid out but hidden; nothing shows it.
    for (int id : {IDC_IP_ADDRESS, IDC_UDP_PORT, IDC_UDP_ENABLE})
        EXPECT_FALSE(w.Peer(id).visible) << id;
    // Nothing runs before Connect.
    EXPECT_FALSE(w.host.TimerRunning(PROGRESS_TIMER));
    EXPECT_FALSE(w.host.WatchingDevice());
    EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(WindowState, PortTextIsReadAsAnUnsignedNumber)
{
    struct Case {
        const char* text;
        bool accepted;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"6235", true, 6235},           {" 17 ", true, 17},          {"4294967295", true, 4294967295u},
        {"4294967296", false, 6234},    {"-1", false, 6234},         {"", false, 6234},
        {"0x10", false, 6234},          {"12a", false, 6234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestWindow window;
        sink.Clear();
        window.Peer(IDC_UDP_PORT).text = c.text;
        EXPECT_EQ(window.dlg.UpdateData(true), c.accepted);
        EXPECT_EQ(window.dlg.m_udpPort, c.value);
        const auto messages = sink.Messages();
        if (c.accepted) {
            EXPECT_TRUE(messages.empty());
            EXPECT_FALSE(window.Peer(IDC_UDP_PORT).focused);
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Enter a positive integer.");
        EXPECT_EQ(messages[0].icon, platform::MessageIcon::Error);
        // The field to correct has the focus, its text selected.
        EXPECT_TRUE(window.Peer(IDC_UDP_PORT).focused);
        EXPECT_TRUE(window.Peer(IDC_UDP_PORT).textSelected);
    }
}

TEST_F(WindowState, ExchangeGoesBothWays)
{
    d.m_vidText = "0x1234";
    d.m_ipAddress = 0x7F000001;
    d.m_udpPort = 40000;
    d.m_usbEnable = 7;  // out of range: shown and kept as unchecked
    d.m_udpEnable = 1;
    d.m_serialEnable = 2;
    ASSERT_TRUE(d.UpdateData(false));
    EXPECT_EQ(w.Peer(IDC_VID).text, "0x1234");
    EXPECT_EQ(w.Peer(IDC_IP_ADDRESS).address, 0x7F000001u);
    EXPECT_EQ(w.Peer(IDC_UDP_PORT).text, "40000");
    EXPECT_EQ(d.m_usbEnable, 0);
    EXPECT_EQ(w.Peer(IDC_USB_ENABLE).check, dlg::kUnchecked);
    EXPECT_EQ(w.Peer(IDC_UDP_ENABLE).check, dlg::kChecked);
    EXPECT_EQ(w.Peer(IDC_SERIAL_ENABLE).check, dlg::kIndeterminate);

    d.AppendLog("first");  // an exchange towards the controls, as every log line makes
    w.Peer(IDC_IP_ADDRESS).address = 0x0A00FF00;
    w.Peer(IDC_UDP_ENABLE).check = dlg::kUnchecked;
    d.m_logText = "changed behind the box's back";
    ASSERT_TRUE(d.UpdateData(true));
    EXPECT_EQ(d.m_ipAddress, 0x0A00FF00u);
    EXPECT_EQ(d.m_logText, "first\r\n");  // read back exactly, CR LF included
    EXPECT_EQ(d.m_udpEnable, 0);
    EXPECT_EQ(d.m_serialEnable, 2);
    EXPECT_EQ(d.m_vidText, "0x1234");
}

TEST_F(WindowState, LogLinesEndWithCrLfAndTheNewestIsShown)
{
    d.AppendLog("Flash Erased");
    EXPECT_EQ(d.m_logText, "Flash Erased\r\n");
    EXPECT_TRUE(w.Peer(IDC_LOG).scrolledToEnd);
    w.Peer(IDC_LOG).scrolledToEnd = false;
    d.AppendLog("\nCommand issued to run application");
    EXPECT_EQ(d.m_logText, "Flash Erased\r\n\nCommand issued to run application\r\n");
    EXPECT_EQ(w.Peer(IDC_LOG).text, d.m_logText);
    EXPECT_TRUE(w.Peer(IDC_LOG).scrolledToEnd);
    d.ClearLog();
    EXPECT_TRUE(d.m_logText.empty());
    EXPECT_TRUE(w.Peer(IDC_LOG).text.empty());
    d.AppendLog("Device connected");
    EXPECT_EQ(d.m_logText, "Device connected\r\n");
}

TEST_F(WindowState, SerialCheckBoxKeepsTheLink)
{
    LaunchOptions udp;
    udp.udp = UdpTarget{0x7F000001, 6000};
    d.ApplyLaunchOptions(udp);
    ASSERT_EQ(d.m_linkKind, LINK_UDP);
    ASSERT_TRUE(w.Click(IDC_SERIAL_ENABLE));
    // The link choice goes back to its start-up look; the link stays.
    EXPECT_EQ(w.Peer(IDC_SERIAL_ENABLE).check, dlg::kUnchecked);
    EXPECT_EQ(w.Peer(IDC_USB_ENABLE).check, dlg::kChecked);
    EXPECT_EQ(w.Peer(IDC_UDP_ENABLE).check, dlg::kUnchecked);
    EXPECT_EQ(d.m_linkKind, LINK_UDP);
    for (int id : {IDC_BAUD, IDC_COM_PORT, IDC_VID, IDC_PID, IDC_IP_ADDRESS, IDC_UDP_PORT})
        EXPECT_FALSE(w.Peer(id).enabled) << id;
}

TEST_F(WindowState, UsbCheckBoxStaysChecked)
{
    ASSERT_TRUE(w.Click(IDC_USB_ENABLE));  // the box unchecks itself; the handler checks it again
    EXPECT_EQ(w.Peer(IDC_USB_ENABLE).check, dlg::kChecked);
    EXPECT_EQ(d.m_usbEnable, 1);
    EXPECT_EQ(d.m_linkKind, LINK_USB);
    EXPECT_TRUE(w.Peer(IDC_VID).enabled && w.Peer(IDC_PID).enabled);
    EXPECT_FALSE(w.Peer(IDC_COM_PORT).enabled);
}

TEST_F(WindowState, UdpOptionShowsTheEthernetGroupOnly)
{
    LaunchOptions options;
    std::string message;
    bool exitNow = false;
    ASSERT_TRUE(ParseLaunchOptions({"vexlo", "--udp", "127.0.0.1:5000"}, options, message, exitNow));
    d.ApplyLaunchOptions(options);
    EXPECT_EQ(d.m_linkKind, LINK_UDP);
    EXPECT_EQ(w.Peer(IDC_UDP_ENABLE).check, dlg::kChecked);
    EXPECT_EQ(w.Peer(IDC_USB_ENABLE).check, dlg::kUnchecked);
    EXPECT_TRUE(w.Peer(IDC_IP_ADDRESS).enabled);
    EXPECT_EQ(w.Peer(IDC_IP_ADDRESS).address, 0x7F000001u);
    EXPECT_EQ(w.Peer(IDC_UDP_PORT).text, "5000");
    EXPECT_FALSE(w.Peer(IDC_VID).enabled);
    // Every control laid out in the Ethernet frame shows, the frame too
    // (six in all); the hidden "Serial Port" frame elsewhere stays hidden.
    const std::vector<dlg::TemplateControl> controls = w.host.TemplateControls();
    const dlg::DialogItem* frame = nullptr;
    for (const dlg::TemplateControl& control : controls)
        if (std::string(control.item->caption) == "Ethernet")
            frame = control.item;
    ASSERT_TRUE(frame);
    int shown = 0;
    for (const dlg::TemplateControl& control : controls) {
        const dlg::DialogItem& item = *control.item;
        const bool inside = item.x >= frame->x && item.y >= frame->y && item.x + item.cx <= frame->x + frame->cx &&
                            item.y + item.cy <= frame->y + frame->cy;
        if (inside) {
            EXPECT_TRUE(control.peer->IsVisible()) << item.id << " " << item.caption;
            ++shown;
        }
        if (std::string(item.caption) == "Serial Port") {
            EXPECT_FALSE(control.peer->IsVisible());
        }
    }
    EXPECT_EQ(shown, 6);
}

TEST_F(WindowState, SerialOptionSelectsTheSerialLink)
{
    LaunchOptions options;
    options.serialDevice = "/dev/null-no-such-port";
    d.ApplyLaunchOptions(options);
    EXPECT_EQ(d.m_linkKind, LINK_SERIAL);
    EXPECT_EQ(w.Peer(IDC_SERIAL_ENABLE).check, dlg::kChecked);
    EXPECT_EQ(w.Peer(IDC_USB_ENABLE).check, dlg::kUnchecked);
    // Connect opens that device: here it fails, and the serial link says so.
    ASSERT_TRUE(w.Click(IDC_CONNECT));
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].text, "Not able to open com port!");
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_FALSE(w.host.TimerRunning(PROGRESS_TIMER));
}

TEST(LaunchOptionsTest, ParsesTheDevelopmentOptions)
{
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        std::uint32_t address;  // of --udp
        int port;               // of --udp; 0: no --udp
        std::string serial;     // --usb-serial
        std::string path;       // --usb-path
        std::string device;     // --serial
    };
    const Case cases[] = {
        {{}, true, 0, 0, "", "", ""},
        {{"--udp", "192.168.1.20"}, true, 0xC0A80114u, 6234, "", "", ""},
        {{"--udp", "127.0.0.1:7000"}, true, 0x7F000001u, 7000, "", "", ""},
        {{"--udp=localhost:9"}, true, 0x7F000001u, 9, "", "", ""},
        {{"--udp", "0.0.0.0:1"}, true, 0, 1, "", "", ""},
        {{"--udp", "255.255.255.255"}, true, 0xFFFFFFFFu, 6234, "", "", ""},
        {{"--udp", "a", "--udp", "10.0.0.1"}, true, 0x0A000001u, 6234, "", "", ""},  // the last one counts
        {{"--udp", "127.0.0.1:0"}, false, 0, 0, "", "", ""},
        {{"--udp", "127.0.0.1:65536"}, false, 0, 0, "", "", ""},
        {{"--udp", "127.0.0.1:x"}, false, 0, 0, "", "", ""},
        {{"--udp", "10.1.2"}, false, 0, 0, "", "", ""},
        {{"--udp", "10.1.2.3.4"}, false, 0, 0, "", "", ""},
        {{"--udp", "256.1.2.3"}, false, 0, 0, "", "", ""},
        {{"--udp", "10.01.2.3"}, false, 0, 0, "", "", ""},  // a leading zero reads as octal elsewhere
        {{"--udp", "10.1.2.3 "}, false, 0, 0, "", "", ""},
        {{"--udp", "example.com"}, false, 0, 0, "", "", ""},
        {{"--udp="}, false, 0, 0, "", "", ""},
        {{"--udp"}, false, 0, 0, "", "", ""},
        {{"--udp", "127.0.0.1", "--serial", "/dev/ttyUSB0"}, false, 0, 0, "", "", ""},
        {{"file.hex"}, false, 0, 0, "", "", ""},
        {{"--", "--udp"}, false, 0, 0, "", "", ""},
        {{"--bogus"}, false, 0, 0, "", "", ""},
        {{"-x"}, false, 0, 0, "", "", ""},
        {{"--serial", "/dev/ttyACM0"}, true, 0, 0, "", "", "/dev/ttyACM0"},
        {{"--serial="}, false, 0, 0, "", "", ""},
        {{"--usb-serial", "TQX5-0002"}, true, 0, 0, "TQX5-0002", "", ""},
        {{"--usb-path=/dev/hidraw8"}, true, 0, 0, "", "/dev/hidraw8", ""},
        {{"--usb-serial", "A1", "--usb-path", "/dev/hidraw1"}, true, 0, 0, "A1", "/dev/hidraw1", ""},
        {{"--usb-serial="}, false, 0, 0, "", "", ""},
        {{"--usb-path"}, false, 0, 0, "", "", ""},
        {{"--usb-serial", "A1", "--udp", "127.0.0.1"}, false, 0, 0, "", "", ""},
        {{"--usb-path", "/dev/hidraw1", "--serial", "/dev/ttyS0"}, false, 0, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"vexlo"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown);
        LaunchOptions options;
        std::string message;
        bool exitNow = false;
        ASSERT_EQ(ParseLaunchOptions(arguments, options, message, exitNow), c.ok) << message;
        EXPECT_FALSE(exitNow);
        if (!c.ok) {
            EXPECT_FALSE(message.empty());
            continue;
        }
        EXPECT_EQ(options.udp.has_value(), c.port != 0);
        if (options.udp) {
            EXPECT_EQ(options.udp->address, c.address);
            EXPECT_EQ(options.udp->port, c.port);
        }
        EXPECT_EQ(options.usbSerial, c.serial);
        EXPECT_EQ(options.usbPath, c.path);
        EXPECT_EQ(options.serialDevice.value_or(""), c.device);
    }
}

TEST(LaunchOptionsTest, HelpVersionAndMistakesAreAnswered)
{
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        bool exitNow;
        std::string messageStart;
    };
    const Case cases[] = {
        {{"--help"}, true, true, "Usage: vexlo "},
        {{"-h"}, true, true, "Usage: vexlo "},
        {{"--version"}, true, true, "vexlo " VEXLO_VERSION "\n"},
        {{"-v"}, true, true, "vexlo " VEXLO_VERSION "\n"},
        {{"-hv"}, true, true, "Usage: vexlo "},
        {{"--udp", "1.2.3.4", "--help"}, true, true, "Usage: vexlo "},
        {{"--bogus"}, false, false, "Unknown option 'bogus'.\n\nUsage: vexlo "},
        {{"-xy"}, false, false, "Unknown options: x, y.\n\nUsage: vexlo "},
        {{"--usb-path"}, false, false, "Missing value after '--usb-path'.\n\nUsage: vexlo "},
        {{"--help=x"}, false, false, "Unexpected value after '--help'."},
        {{"--udp", "10.1.2"}, false, false, "--udp: not an IPv4 address: 10.1.2"},
        {{"--udp", "1.2.3.4:99999"}, false, false, "--udp: not a UDP port (1 to 65535): 99999"},
        {{"image.hex"}, false, false, "unexpected argument: image.hex"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"vexlo"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments.front());
        LaunchOptions options;
        std::string message;
        bool exitNow = false;
        EXPECT_EQ(ParseLaunchOptions(arguments, options, message, exitNow), c.ok);
        EXPECT_EQ(exitNow, c.exitNow);
        EXPECT_EQ(message.substr(0, c.messageStart.size()), c.messageStart) << message;
    }
}

TEST_F(WindowState, ExitQuestionBeforeCancelAndOk)
{
    // Escape, the close box and Enter (the OK command where no push button
    // takes it) all ask; No leaves the window as it is.
    sink.AnswerYes(false);
    EXPECT_TRUE(d.OnCommand(IDCANCEL));
    EXPECT_TRUE(d.OnCommand(IDOK));
    const std::vector<std::string> asked(2, "Exit: Confirm Exit?");
    EXPECT_EQ(sink.Questions(), asked);
    for (const AskedQuestion& question : sink.Asked())
        EXPECT_TRUE(question.defaultYes);  // idle: Yes is the default, as it always was
    EXPECT_FALSE(w.host.endedWith);

    sink.AnswerYes(true);
    d.OnCommand(IDOK);
    EXPECT_EQ(w.host.endedWith, IDOK);
    d.OnCommand(IDCANCEL);
    EXPECT_EQ(w.host.endedWith, IDCANCEL);

    // OK ends the window only after its exchange has read every field.
    TestWindow other;
    other.Peer(IDC_UDP_PORT).text = "not a number";
    sink.Clear();
    other.dlg.OnOK();
    EXPECT_FALSE(other.host.endedWith);
    EXPECT_EQ(sink.Questions(), std::vector<std::string>{"Exit: Confirm Exit?"});
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].text, "Enter a positive integer.");
}

TEST_F(WindowState, AboutItemOfTheWindowMenu)
{
    // The About command with any of its low four bits: the About box.
    for (unsigned command : {0x0010u, 0x0013u, 0x001Fu}) {
        EXPECT_TRUE(d.OnSysCommand(command)) << command;
    }
    EXPECT_EQ(w.host.aboutBoxes, 3);
    // The window system's own commands (move, close, the next command up)
    // are left to it.
    for (unsigned command : {0x0020u, 0xF060u, 0xF010u, 0x0000u})
        EXPECT_FALSE(d.OnSysCommand(command)) << command;
    EXPECT_EQ(w.host.aboutBoxes, 3);
}

TEST_F(WindowState, MessageMapBindsTheControlsByTheirIds)
{
    // Controls without a handler: the message is not the window's.
    for (int id : {IDC_PROGRESS, IDC_LOG, IDC_COM_PORT, IDC_BAUD, IDC_VID, IDC_PID, IDC_IP_ADDRESS, IDC_UDP_PORT,
                   IDC_COMM_GROUP, 0, 9999})
        EXPECT_FALSE(d.OnCommand(id)) << id;
    // Disabled buttons take no click at all.
    EXPECT_FALSE(w.Click(IDC_PROGRAM));
    EXPECT_FALSE(w.Click(IDC_UDP_ENABLE));  // hidden
    // The Ethernet check box, once shown, is bound to its handler.
    LaunchOptions udp;
    udp.udp = UdpTarget{0x7F000001, 6000};
    d.ApplyLaunchOptions(udp);
    EXPECT_TRUE(w.Click(IDC_USB_ENABLE));
    EXPECT_EQ(d.m_linkKind, LINK_USB);
    EXPECT_TRUE(w.Click(IDC_UDP_ENABLE));
    EXPECT_EQ(d.m_linkKind, LINK_UDP);
}

TEST_F(WindowState, ConnectWithoutDevice)
{
    ASSERT_TRUE(w.Click(IDC_CONNECT));
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "USB Device with VID= 0x4D8 and PID= 0x3C is not found");
    EXPECT_EQ(w.Peer(IDC_CONNECT).text, "Connect");
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_TRUE(d.m_logText.empty());
    EXPECT_FALSE(d.m_connected);
    EXPECT_FALSE(d.m_engine.IsWorkerRunning());
    EXPECT_FALSE(w.host.WatchingDevice());
    // The ids are shown as read, without leading zeros.
    EXPECT_EQ(w.Peer(IDC_VID).text, "0x4D8");
    EXPECT_EQ(w.Peer(IDC_PID).text, "0x3C");
}

TEST_F(WindowState, LoadHexFile)
{
    struct Case {
        const char* kind;
        std::vector<std::string> lines;
        bool epvEnabled;
    };
    const std::string loaded = "Hex file loaded successfully";
    const std::string named = "Hex file: image.hex (<path>)";
    const Case cases[] = {
        {"good",
         {loaded, "Firmware Version of hex file: 1.2", "Hardware Version of hex file: 3;4",
          "Build number of hex file: 1234", named},
         true},
        {"large",
         {loaded, "Firmware Version of hex file: 255.0", "Hardware Version of hex file: 200;7",
          "Build number of hex file: 12345", named},
         true},
        {"small",
         {loaded, "Firmware Version of hex file: 1.2", "Hardware Version of hex file: 3;4",
          "Build number of hex file: 001A", named},
         true},
        // Loaded, and offered for Erase-Program-Verify, which then says why
        // it cannot run (the operations' own tests).
        {"no crc",
         {loaded, "Firmware Version of hex file: 1.2", "Hardware Version of hex file: 3;4",
          "Build number of hex file: 1234", named, "The hex file has no CRC record: the device cannot verify it"},
         true},
        {"cancel", {"Hex file loading failed"}, false},
        {"bad", {"Hex file loading failed", "Line 2: checksum 0x00 is wrong (0xF2 expected)"}, false},
        {"missing", {"Hex file loading failed", "Cannot open <dir>/none.hex: No such file or directory"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string kind = c.kind;
        ImageSpec spec;
        spec.size = 64;
        if (kind == "large") {
            spec.fwMajor = 255;
            spec.fwMinor = 0;
            spec.hwMajor = 200;
            spec.hwMinor = 7;
            spec.build = 0x12345;
        } else if (kind == "small") {
            spec.build = 0x1A;
        } else if (kind == "no crc") {
            spec.crcRecord = false;
        }
        TestImage image;
        std::string error;
        ASSERT_TRUE(MakeTestImage(dir.Path(), "image", spec, image, error)) << error;
        std::optional<std::string> chosen = image.path;
        if (kind == "cancel")
            chosen.reset();
        else if (kind == "bad")
            chosen = WriteBadImage(dir.Path());
        else if (kind == "missing")
            chosen = dir.File("none.hex");
        std::vector<std::string> lines = c.lines;
        for (std::string& line : lines) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"<dir>", dir.Path()}, {"<path>", image.path}})
                if (const std::size_t at = line.find(from); at != std::string::npos)
                    line.replace(at, from.size(), to);
        }

        // As after the bootloader's first answer (no worker: a request is
        // only built, never sent).
        TestWindow window;
        CVexloDlg& dd = window.dlg;
        dd.m_connected = true;
        window.host.Chooser().SetPath(chosen);
        dd.m_loadButton.EnableWindow(true);
        ASSERT_TRUE(window.Click(IDC_LOAD_HEX));
        EXPECT_EQ(LogLines(dd), lines);
        EXPECT_EQ(dd.m_epvButton.IsWindowEnabled(), c.epvEnabled);
        // The save of Load Hex File holds the state found at the click.
        EXPECT_EQ(CVexloDlg::s_savedButtonStates, std::uint8_t((1u << 1) | (1u << 5)));
        // Only a loaded image's folder is remembered for the next dialog.
        if (c.epvEnabled) {
            ASSERT_EQ(window.host.remembered.size(), 1u);
            EXPECT_EQ(window.host.remembered[0].first, dlg::RecentFolder::Image);
            EXPECT_EQ(window.host.remembered[0].second, image.path);
        } else {
            EXPECT_TRUE(window.host.remembered.empty());
        }
        // A loaded image's identity goes to the device, with its tries and time-out.
        if (c.epvEnabled) {
            EXPECT_EQ(int(dd.m_engine.m_command), int(CMD_IMAGE_INFO));
            EXPECT_EQ(int(dd.m_engine.m_tries), 50);
            EXPECT_EQ(int(dd.m_engine.m_timeoutMs), 200);
        } else {
            EXPECT_EQ(int(dd.m_engine.m_command), 0);
        }
    }
}

TEST_F(WindowState, LoadWhileNotConnected)
{
    // The device went while the file dialog was open (the USB tests show
    // it): the image loads, but nothing is offered or sent.
    TestImage image;
    std::string error;
    ASSERT_TRUE(MakeTestImage(dir.Path(), "image", ImageSpec{}, image, error)) << error;
    w.host.Chooser().SetPath(image.path);
    d.OnLoadHex();
    EXPECT_EQ(LogLines(d).front(), "Hex file loaded successfully");
    EXPECT_EQ(LogLines(d).size(), 5u);
    EXPECT_EQ(EnabledButtons(d), "C");
    EXPECT_EQ(int(d.m_engine.m_command), 0);
    EXPECT_TRUE(d.m_engine.m_image.IsOpen());
}

TEST_F(WindowState, FailedLoadAfterAGoodOne)
{
    // A cancelled choice keeps the earlier image and Erase-Program-Verify;
    // a refused or unreadable file unloads it, and with it the button,
    // until a file loads again.
    TestImage image;
    std::string error;
    ASSERT_TRUE(MakeTestImage(dir.Path(), "image", ImageSpec{}, image, error)) << error;
    for (const char* second : {"cancel", "bad", "missing"}) {
        SCOPED_TRACE(second);
        const bool imageKept = std::string(second) == "cancel";
        TestWindow window;
        CVexloDlg& dd = window.dlg;
        dd.m_connected = true;
        dd.m_loadButton.EnableWindow(true);
        dd.m_bootVerButton.EnableWindow(true);
        platform::FixedFileChooser& chooser = window.host.Chooser();
        chooser.SetPath(image.path);
        dd.OnLoadHex();
        EXPECT_EQ(EnabledButtons(dd), "LCXB");

        if (imageKept)
            chooser.SetPath(std::nullopt);
        else if (std::string(second) == "bad")
            chooser.SetPath(WriteBadImage(dir.Path()));
        else
            chooser.SetPath(dir.File("none.hex"));
        dd.OnLoadHex();
        EXPECT_EQ(LogLines(dd).at(5), "Hex file loading failed");
        EXPECT_EQ(dd.m_engine.m_image.IsOpen(), imageKept);
        EXPECT_EQ(EnabledButtons(dd), imageKept ? "LCXB" : "LCB");
        // The state Load Hex File saved had the button; giving it back
        // (a give-up does) must not offer it without an image.
        dd.SaveRestoreButtons(CVexloDlg::kRestoreButtons);
        EXPECT_EQ(EnabledButtons(dd), imageKept ? "LCXB" : "LCB");
        // A good file makes it usable again.
        chooser.SetPath(image.path);
        dd.OnLoadHex();
        EXPECT_EQ(EnabledButtons(dd), "LCXB");
    }
}

TEST_F(WindowState, DeviceChangesWithoutAnOpenDeviceAreIgnored)
{
    const std::pair<std::uint32_t, const char*> events[] = {
        {0x8000u, "/dev/hidraw0"}, {0x8004u, ""}, {0x8004u, "/dev/hidraw3"}, {0x8001u, "/dev/hidraw3"},
        {0x0007u, "/dev/hidraw3"},
    };
    for (const auto& [event, path] : events) {
        EXPECT_TRUE(d.OnDeviceChange(event, path)) << event << " " << path;
        EXPECT_TRUE(sink.Messages().empty());
        EXPECT_TRUE(d.m_logText.empty());
        EXPECT_EQ(EnabledButtons(d), "C");
    }
}

}  // namespace
