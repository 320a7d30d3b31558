// What the window's behaviour offers beyond its laid-out controls: the rules
// for a dropped Hex file, Save Log… and Clear Log of the log box's menu, and
// the tone of each log line. How a host delivers a drag, shows its dialogs
// and draws the colours is that host's own (tests/app for Qt).
#include "app/log_line_tone.h"
#include "app/resource_ids.h"
#include "app/vexlo_dlg.h"
#include "log_tone_cases.h"
#include "test_dialog_host.h"
#include "test_image.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace res;
using namespace windowtest;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "vexlo-log-", eight digits, "-", six digits, ".txt".
bool IsTimedLogName(const std::string& name)
{
    const std::string shape = "vexlo-log-########-######.txt";
    if (name.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '#' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i])
            return false;
    return true;
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class WindowDesktop : public ::testing::Test {
protected:
    // The image the drops carry.
    void MakeImage()
    {
        ImageSpec spec;
        spec.size = 64;
        std::string error;
        ASSERT_TRUE(MakeTestImage(m_dir.Path(), "image", spec, m_image, error)) << error;
    }
    // As after the bootloader's first answer, without a link: Load Hex File
    // enabled, and a request is only built, never sent.
    static void Connected(CVexloDlg& d)
    {
        d.m_connected = true;
        d.m_loadButton.EnableWindow(true);
    }

    RecordingSink m_sink;
    vexlo_test::TempDir m_dir;
    TestImage m_image;
};

TEST(WindowDrop, OnlyOneHexFileIsTaken)
{
    using Paths = std::vector<std::string>;
    struct Case {
        Paths paths;
        bool taken;
    };
    const Case cases[] = {
        {{"/data/image.hex"}, true},
        {{"/data/IMAGE.HEX"}, true},
        {{"/data/image.Hex"}, true},
        {{".hex"}, true},
        {{"/data/notes.txt"}, false},
        {{"/data/image.hex.txt"}, false},
        {{"/data/imagehex"}, false},
        {{"/data/image.he"}, false},
        {{"/data/image.hex", "/data/image.hex"}, false},  // which one would be meant
        {{"/data/image.hex", "/data/other.hex"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> taken = CVexloDlg::DroppedHexFile(c.paths);
        EXPECT_EQ(taken.has_value(), c.taken) << (c.paths.empty() ? "nothing" : c.paths.front());
        if (taken) {
            EXPECT_EQ(*taken, c.paths.front());
        }
    }
}

// A drop does what Load Hex File does with the dropped file.
TEST_F(WindowDesktop, DropLoadsTheFile)
{
    MakeImage();
    struct Case {
        const char* file;
        bool loads;
    };
    for (const Case& c : {Case{"good", true}, Case{"upper", true}, Case{"bad", false}, Case{"missing", false}}) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        std::string path = m_image.path;
        if (file == "upper") {
            path = m_dir.File("IMAGE.HEX");
            std::filesystem::copy_file(m_image.path, path, std::filesystem::copy_options::overwrite_existing);
        } else if (file == "bad") {
            path = WriteBadImage(m_dir.Path());
        } else if (file == "missing") {
            path = m_dir.File("none.hex");
        }
        TestWindow w;
        CVexloDlg& d = w.dlg;
        Connected(d);
        ASSERT_TRUE(d.CanTakeDrop());
        EXPECT_TRUE(d.OnDropHexFile(path));
        std::vector<std::string> expected;
        if (c.loads)
            expected = LoadedImageLines(path);
        else if (file == "bad") {
            expected = {"Hex file loading failed", "Line 2: checksum 0x00 is wrong (0xF2 expected)"};
        } else {
            expected = {"Hex file loading failed", "Cannot open " + path + ": No such file or directory"};
        }
        EXPECT_EQ(LogLines(d), expected);
        EXPECT_EQ(d.m_epvButton.IsWindowEnabled(), c.loads);
        EXPECT_EQ(d.m_engine.m_image.IsOpen(), c.loads);
        // As after Load Hex File: the loaded image's identity goes to the
        // device, and its folder is remembered.
        EXPECT_EQ(int(d.m_engine.m_command), c.loads ? int(CMD_IMAGE_INFO) : 0);
        EXPECT_EQ(w.host.remembered.size(), c.loads ? 1u : 0u);
    }
}

// While Load Hex File is disabled (no device connected, an operation runs)
// or another dialog of the window waits for an answer (the file dialog of
// Load Hex File, a question), a drop is refused: nothing is logged, loaded
// or sent. So is a file that is not named as a Hex file.
TEST_F(WindowDesktop, DropsThatAreRefused)
{
    MakeImage();
    for (const char* kind : {"not connected", "during an operation", "a dialog is open", "not a hex file"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        TestWindow w;
        CVexloDlg& d = w.dlg;
        std::string path = m_image.path;
        if (k != "not connected")
            Connected(d);
        if (k == "during an operation") {
            d.m_eraseButton.EnableWindow(true);
            ASSERT_TRUE(w.Click(IDC_ERASE));  // every button locks until the answer
            ASSERT_FALSE(d.m_loadButton.IsWindowEnabled());
        } else if (k == "a dialog is open") {
            w.host.modalOpen = true;
        } else if (k == "not a hex file") {
            path = m_dir.Write("notes.txt", ":00000001FF\r\n");
        }
        EXPECT_EQ(d.CanTakeDrop(), k == "not a hex file");
        const std::string logBefore = d.m_logText;
        const std::uint8_t commandBefore = d.m_engine.m_command;
        EXPECT_FALSE(d.OnDropHexFile(path));
        EXPECT_EQ(d.m_logText, logBefore);
        EXPECT_EQ(d.m_engine.m_command, commandBefore);
        EXPECT_FALSE(d.m_engine.m_image.IsOpen());
    }
}

// Save Log writes the log's text byte for byte, CR LF and the lone line
// feed of the Run Application line included, where the host's file dialog
// says, and remembers that folder.
TEST_F(WindowDesktop, SaveLogWritesTheLogAsItIs)
{
    TestWindow w;
    CVexloDlg& d = w.dlg;
    for (const char* line : {"Device connected", "Bootloader Firmware Version: 1.2", "Verification failed",
                             "\nCommand issued to run application", "Verification successfull"})
        d.AppendLog(line);
    const std::string target = m_dir.File("saved.txt");
    w.host.saveLogAnswer = target;
    d.OnSaveLog();
    EXPECT_EQ(ReadAll(target), d.m_logText);
    EXPECT_NE(ReadAll(target).find("Verification failed\r\n\nCommand issued to run application\r\n"),
              std::string::npos);
    // The dialog proposed a name with the moment in it.
    ASSERT_EQ(w.host.suggestedLogNames.size(), 1u);
    EXPECT_TRUE(IsTimedLogName(w.host.suggestedLogNames[0])) << w.host.suggestedLogNames[0];
    ASSERT_EQ(w.host.remembered.size(), 1u);
    EXPECT_EQ(w.host.remembered[0].first, dlg::RecentFolder::Log);
    EXPECT_EQ(w.host.remembered[0].second, target);
    EXPECT_TRUE(m_sink.Messages().empty());

    // Saved again over it: the new text replaces the old one whole, and
    // nothing else is left in the folder.
    d.AppendLog("Flash Erased");
    d.OnSaveLog();
    EXPECT_EQ(ReadAll(target), d.m_logText);
    const std::vector<std::string> expectedFiles{"saved.txt"};
    EXPECT_EQ(FilesIn(m_dir.Path()), expectedFiles);

    // A cancelled dialog writes and remembers nothing.
    w.host.saveLogAnswer.reset();
    d.AppendLog("Programming completed");
    d.OnSaveLog();
    EXPECT_NE(ReadAll(target), d.m_logText);
    EXPECT_EQ(w.host.remembered.size(), 2u);
}

// A save that cannot be written says where and why, leaves a log already
// there as it was, and leaves nothing behind.
// One rule on every system for the name Save Log writes: ".txt" is added
// when the chosen file's name has no dot at all.
TEST(WindowSaveLogName, TxtIsAddedToANameWithoutADot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/logs/shift", "/logs/shift.txt"},
        {"/logs/shift.txt", "/logs/shift.txt"},
        {"/logs/shift.log", "/logs/shift.log"},
        {"/logs/shift.", "/logs/shift."},
        {"/logs/.shift", "/logs/.shift"},
        {"/logs.2026/shift", "/logs.2026/shift.txt"},  // a dot in a folder's name is none of the file's
        {"shift", "shift.txt"},
        {"/logs/Prüfstand 7", "/logs/Prüfstand 7.txt"},
    };
    for (const auto& [chosen, written] : cases)
        EXPECT_EQ(CVexloDlg::LogFileName(chosen), written) << chosen;
}

TEST_F(WindowDesktop, SaveLogAddsTxtAndAsksBeforeReplacingThatFile)
{
    TestWindow w;
    CVexloDlg& d = w.dlg;
    d.AppendLog("Device connected");
    w.host.saveLogAnswer = m_dir.File("shift");
    d.OnSaveLog();
    EXPECT_EQ(ReadAll(m_dir.File("shift.txt")), "Device connected\r\n");
    EXPECT_EQ(FilesIn(m_dir.Path()), std::vector<std::string>{"shift.txt"});
    ASSERT_EQ(w.host.remembered.size(), 1u);
    EXPECT_EQ(w.host.remembered[0].second, m_dir.File("shift.txt"));
    EXPECT_TRUE(m_sink.Asked().empty()) << "a new file needs no question";

    // The file the name became exists now, and the dialog that returned
    // "shift" never asked about it: the window asks, No first.
    d.AppendLog("Flash Erased");
    m_sink.AnswerYes(false);
    d.OnSaveLog();
    ASSERT_EQ(m_sink.Asked().size(), 1u);
    EXPECT_EQ(m_sink.Asked()[0].text, "shift.txt already exists.\nDo you want to replace it?");
    EXPECT_EQ(m_sink.Asked()[0].caption, "Save Log");
    EXPECT_FALSE(m_sink.Asked()[0].defaultYes);
    EXPECT_EQ(ReadAll(m_dir.File("shift.txt")), "Device connected\r\n");
    EXPECT_EQ(w.host.remembered.size(), 1u);

    m_sink.AnswerYes(true);
    d.OnSaveLog();
    EXPECT_EQ(ReadAll(m_dir.File("shift.txt")), d.m_logText);

    // A name the dialog returned whole is its own business: no second question.
    m_sink.Clear();
    w.host.saveLogAnswer = m_dir.File("shift.txt");
    d.OnSaveLog();
    EXPECT_TRUE(m_sink.Asked().empty());
}

TEST_F(WindowDesktop, SaveLogFailures)
{
    TestWindow w;
    CVexloDlg& d = w.dlg;
    d.AppendLog("Programming completed");
    // A folder that is not there, and a name that is a folder.
    for (const std::string& target : {m_dir.File("no/such/folder/log.txt"), m_dir.Path()}) {
        SCOPED_TRACE(target);
        m_sink.Clear();
        EXPECT_FALSE(d.SaveLogTo(target));
        ASSERT_EQ(m_sink.Messages().size(), 1u);
        const std::string text = m_sink.Messages()[0].text;
        EXPECT_EQ(text.rfind("The log could not be saved to " + target + ": ", 0), 0u) << text;
        EXPECT_GT(text.size(), text.find(": ") + 2) << text;  // with a reason
        EXPECT_EQ(m_sink.Messages()[0].caption, "Save Log");
        EXPECT_EQ(m_sink.Messages()[0].icon, platform::MessageIcon::Error);
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path()));
    const std::string parent = std::filesystem::path(m_dir.Path()).parent_path().string();
    for (const auto& entry : std::filesystem::directory_iterator(parent))
        EXPECT_EQ(entry.path().filename().string().rfind(".vexlo-save-", 0), std::string::npos) << entry.path();

    // A folder that cannot be written: the earlier log there stays whole.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    vexlo_test::TempDir locked;
    const std::string earlier = locked.Write("log.txt", "earlier log\r\n");
    ASSERT_EQ(::chmod(locked.Path().c_str(), 0500), 0);
    EXPECT_FALSE(d.SaveLogTo(earlier));
    EXPECT_EQ(ReadAll(earlier), "earlier log\r\n");
    ::chmod(locked.Path().c_str(), 0700);
}

// A log saved over an existing one keeps that file's permissions; a new one
// gets what any new file of the user gets.
TEST_F(WindowDesktop, SavedLogKeepsThePermissionsOfTheFileItReplaces)
{
    TestWindow w;
    w.dlg.AppendLog("Flash Erased");
    const std::string existing = m_dir.Write("shared.txt", "old\r\n");
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    ASSERT_TRUE(w.dlg.SaveLogTo(existing));
    struct stat st {};
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadAll(existing), "Flash Erased\r\n");

    const mode_t mask = ::umask(022);
    const std::string fresh = m_dir.File("new.txt");
    const bool saved = w.dlg.SaveLogTo(fresh);
    ::umask(mask);
    ASSERT_TRUE(saved);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(WindowDesktop, ClearLogEmptiesTheBoxAndTheLogGoesOn)
{
    TestWindow w;
    CVexloDlg& d = w.dlg;
    d.AppendLog("Device connected");
    d.OnClearLog();
    EXPECT_TRUE(d.m_logText.empty());
    EXPECT_TRUE(w.Peer(IDC_LOG).text.empty());
    d.AppendLog("Flash Erased");
    EXPECT_EQ(d.m_logText, "Flash Erased\r\n");
    EXPECT_EQ(w.Peer(IDC_LOG).text, "Flash Erased\r\n");
}

// Lines that end an operation are green, failures red, everything else
// plain: by their exact text.
TEST(WindowLogTone, ByTheExactLine)
{
    for (const auto& [line, tone] : LogToneCases())
        EXPECT_EQ(ToneOf(line), tone) << line;
    EXPECT_EQ(ToneOf(""), LineTone::Plain);
}

}  // namespace
