// Numbers of the window's resources: dialog templates, control ids, the
// About command, the application icon and string, and the window timer.
#pragma once

namespace res {

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_VEXLO_DIALOG = 102;
constexpr int IDR_MAINFRAME = 136;

// String IDS_ABOUTBOX: the About item of the window menu.
constexpr const char* kAboutMenuText = "&About TQX-5 Firmware Loader";

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDC_STATIC = -1;  // a control without an id of its own

constexpr int IDC_LOAD_HEX = 1000;
constexpr int IDC_PROGRAM = 1001;
constexpr int IDC_VERIFY = 1002;
constexpr int IDC_ERASE = 1003;
constexpr int IDC_RUN_APP = 1004;
constexpr int IDC_PROGRESS = 1005;
constexpr int IDC_LOG = 1006;
constexpr int IDC_COM_PORT = 1007;
constexpr int IDC_BAUD = 1008;
constexpr int IDC_COMM_GROUP = 1009;
constexpr int IDC_BAUD_LABEL = 1011;
constexpr int IDC_CONNECT = 1012;
constexpr int IDC_COM_PORT_LABEL = 1015;
constexpr int IDC_EPV = 1016;
constexpr int IDC_BOOT_VER = 1017;
constexpr int IDC_VID = 1019;
constexpr int IDC_PID = 1020;
constexpr int IDC_SERIAL_ENABLE = 1022;
constexpr int IDC_USB_ENABLE = 1023;
constexpr int IDC_IP_ADDRESS = 1025;
constexpr int IDC_UDP_ENABLE = 1026;
constexpr int IDC_UDP_PORT = 1027;

// The About item of the window menu; the low four bits are free for the
// system's own use, so a command is compared with them cleared.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// The window's timers: the progress bar's, and the look whether the engine
// is free for the next request that waits.
constexpr unsigned PROGRESS_TIMER = 2;
constexpr unsigned kProgressPeriodMs = 300;
constexpr unsigned QUEUED_REQUEST_TIMER = 3;
constexpr unsigned kQueuedRequestPollMs = 5;

}  // namespace res
