// The bootloader's gadget in configfs, made in a scratch tree: what each
// attribute holds, that removing it leaves nothing behind, and that a step
// failing half way undoes everything made before it.
#include "sim/gadget_folder.h"
#include "sim/gadget_tree.h"
#include "tests/core/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Every path under `root`, relative, sorted.
std::vector<std::string> Tree(const std::string& root)
{
    std::vector<std::string> paths;
    // The iterator does not follow links to folders by default, so the link in configs/c.1 counts
    // as one entry and the function's folder behind it is not walked a second time.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.push_back(fs::relative(entry.path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// readlink writes no terminating zero, so the string is built from the returned length. A missing
// path, or one that is not a link, gives -1 and so an empty string, which then fails the
// comparison with an expected target.
std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// dir comes first because gadgets is built from it, and it is destroyed last. A folder object
// declared after a Scratch is destroyed before it, so the tree still stands while that object
// ends.
struct Scratch {
    vexlo_test::TempDir dir;
    std::string gadgets = dir.File("usb_gadget");
    Scratch() { fs::create_directory(gadgets); }
};

TEST(GadgetFolder, MakesTheBootloadersDeviceAndRemovesEveryPart)
{
    Scratch scratch;
    sim::UsbGadgetOptions options;
    options.serial = "SN-1";
    {
        // The inner block ends the folder's life before the final look at the tree, which
        // therefore covers its destructor as well as Remove.
        sim::CGadgetFolder folder(scratch.gadgets);
        std::string error;
        ASSERT_TRUE(folder.Make(sim::GadgetTreeSteps(options, "vexlo-SN-1"), error)) << error;
        const auto read = [&](const std::string& name) { return vexlo_test::ReadFile(folder.Path("vexlo-SN-1/" + name)); };
        EXPECT_EQ(read("idVendor"), "0x04d8");
        EXPECT_EQ(read("idProduct"), "0x003c");
        EXPECT_EQ(read("strings/0x409/serialnumber"), "SN-1");
        EXPECT_EQ(read("strings/0x409/product"), "TQX-5 Bootloader");
        EXPECT_EQ(read("functions/hid.usb0/report_length"), "64");
        // The descriptor byte for byte: 64-byte input and output reports, no report id.
        const std::string descriptor = read("functions/hid.usb0/report_desc");
        // The descriptor holds zero bytes, so it is compared over the string's whole length and
        // not as C text. Turning each char into uint8_t makes 0xff equal whether char is signed or
        // not.
        EXPECT_EQ(std::vector<std::uint8_t>(descriptor.begin(), descriptor.end()),
                  (std::vector<std::uint8_t>{0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x19, 0x01, 0x29,
                                             0x40, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x40,
                                             0x81, 0x00, 0x19, 0x01, 0x29, 0x40, 0x91, 0x00, 0xc0}));
        EXPECT_EQ(LinkTarget(folder.Path("vexlo-SN-1/configs/c.1/hid.usb0")),
                  folder.Path("vexlo-SN-1/functions/hid.usb0"));
        EXPECT_FALSE(fs::exists(folder.Path("vexlo-SN-1/functions/acm.usb0"))) << "no serial port unless asked";

        ASSERT_TRUE(folder.Write("vexlo-SN-1/UDC", "dummy_udc.0", error)) << error;
        // In the scratch tree UDC is an ordinary file, so the line end is stored as written and
        // Read has to take it off to give an empty string.
        ASSERT_TRUE(folder.Write("vexlo-SN-1/UDC", "\n", error)) << error;
        EXPECT_EQ(folder.Read("vexlo-SN-1/UDC"), "") << "the line end of an unbind is not a controller";
        ASSERT_TRUE(folder.Remove(error)) << error;
        EXPECT_TRUE(folder.Empty());
    }
    EXPECT_EQ(Tree(scratch.gadgets), std::vector<std::string>{});
}

TEST(GadgetFolder, TheSerialPortAddsItsFunctionAndTheInterfaceAssociation)
{
    Scratch scratch;
    sim::UsbGadgetOptions options;
    options.acm = true;
    options.vendorId = 0x1234;
    options.productId = 0xabcd;
    sim::CGadgetFolder folder(scratch.gadgets);
    std::string error;
    ASSERT_TRUE(folder.Make(sim::GadgetTreeSteps(options, "g"), error)) << error;
    EXPECT_EQ(folder.Read("g/idVendor"), "0x1234");
    EXPECT_EQ(folder.Read("g/idProduct"), "0xabcd");
    EXPECT_EQ(folder.Read("g/bDeviceClass"), "0xef");
    EXPECT_EQ(LinkTarget(folder.Path("g/configs/c.1/acm.usb0")), folder.Path("g/functions/acm.usb0"));
    EXPECT_FALSE(fs::exists(folder.Path("g/strings/0x409/serialnumber"))) << "no serial number unless given";
}

TEST(GadgetFolder, AStepFailingAtAnyPointLeavesNothingBehind)
{
    Scratch scratch;
    const std::vector<sim::GadgetStep> steps = sim::GadgetTreeSteps(sim::UsbGadgetOptions{}, "g");
    // A value for a folder that does not exist fails as a refused attribute would.
    const sim::GadgetStep failing{sim::GadgetStep::Kind::Write, "g/no-such-folder/value", "1"};
    // Starts at 1 so that there is something to undo, and runs to steps.size(), where the whole
    // gadget stands before the failure. The passes share one scratch tree, so anything left by one
    // would also stand in the way of the next.
    for (std::size_t at = 1; at <= steps.size(); ++at) {
        SCOPED_TRACE("failing step after step " + std::to_string(at));
        std::vector<sim::GadgetStep> cut(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at));
        cut.push_back(failing);
        sim::CGadgetFolder folder(scratch.gadgets);
        std::string error;
        EXPECT_FALSE(folder.Make(cut, error));
        EXPECT_NE(error.find("no-such-folder/value"), std::string::npos) << error;
        EXPECT_TRUE(folder.Empty());
        EXPECT_EQ(Tree(scratch.gadgets), std::vector<std::string>{});
    }
}

TEST(GadgetFolder, RemoveGoesOnPastWhatItCannotRemoveAndNamesIt)
{
    Scratch scratch;
    sim::CGadgetFolder folder(scratch.gadgets);
    std::string error;
    ASSERT_TRUE(folder.Make(sim::GadgetTreeSteps(sim::UsbGadgetOptions{}, "g"), error)) << error;
    // Something that is not ours in the function's folder.
    std::ofstream(folder.Path("g/functions/hid.usb0/foreign")) << "x";
    // The folder with the foreign file is not empty and must stay, and with it its parents
    // functions and g. Remove may not delete recursively, and it has to carry on to configs and
    // strings in spite of this failure.
    EXPECT_FALSE(folder.Remove(error));
    EXPECT_NE(error.find("functions/hid.usb0"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder.Path("g/configs"))) << "what could be removed was";
    EXPECT_FALSE(fs::exists(folder.Path("g/strings")));
    EXPECT_TRUE(fs::exists(folder.Path("g/functions/hid.usb0/foreign")));
}

TEST(GadgetFolder, TheGadgetsOwnFolderMustBeNew)
{
    Scratch scratch;
    // The folder is empty, so deleting it would succeed; it survives only if the undo is limited
    // to what this Make created itself.
    fs::create_directory(scratch.gadgets + "/g");
    sim::CGadgetFolder folder(scratch.gadgets);
    std::string error;
    EXPECT_FALSE(folder.Make(sim::GadgetTreeSteps(sim::UsbGadgetOptions{}, "g"), error));
    EXPECT_TRUE(fs::exists(scratch.gadgets + "/g")) << "a folder that was there is not ours to remove";
}

}  // namespace
