/*
 * Finds the folders, the name and the controller for a new gadget by looking only; nothing is
 * created or written. FindGadgetPlace checks support, permission, name and controller in that
 * order and stops at the first failure with its reason. For the controllers it relies on FreeUdcs,
 * which lists the class folder and leaves out those that TakenUdcs found held. Both lists are
 * sorted with NumberOrder, so the automatic choice doesn't depend on the order in which the folder
 * is read.
 */
#include "sim/gadget_place.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace sim {
namespace {

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat doesn't follow links, so even a link that leads nowhere counts as occupying the name.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder that can't be opened gives the same empty list as an empty one. The names come in
// readdir's order, unsorted.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// A missing file and an empty one both give an empty string, which TakenUdcs reads as "no gadget
// here".
std::string FirstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The gadget holding each controller: every configfs gadget's UDC, and
// the controller's own "function" where the kernel has it (a gadget made
// without configfs, such as g_serial, shows only there).
std::set<std::string> TakenUdcs(const std::string& udcDir, const std::string& gadgetsDir)
{
    // A set, because the same controller can turn up in both places.
    std::set<std::string> taken;
    for (const std::string& gadget : Entries(gadgetsDir)) {
        const std::string udc = FirstLine(gadgetsDir + "/" + gadget + "/UDC");
        if (!udc.empty())
            taken.insert(udc);
    }
    for (const std::string& udc : Entries(udcDir))
        if (!FirstLine(udcDir + "/" + udc + "/function").empty())
            taken.insert(udc);
    return taken;
}

// dummy_udc.2 before dummy_udc.10: shorter names first, then by letters.
bool NumberOrder(const std::string& a, const std::string& b)
{
    // "dummy_udc.2" has 11 characters and "dummy_udc.10" has 12, so 2 comes first; by letters
    // alone "10" would win.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::string UnderRoot(const std::string& root, const std::string& path)
{
    // `path` comes without a leading slash: "/tmp/x" and "sys/class/udc" give
    // "/tmp/x/sys/class/udc". An empty root means "/".
    if (root.empty() || root == "/")
        return "/" + path;
    return (root.back() == '/' ? root : root + "/") + path;
}

std::vector<std::string> FreeUdcs(const std::string& udcDir, const std::string& gadgetsDir)
{
    const std::set<std::string> taken = TakenUdcs(udcDir, gadgetsDir);
    std::vector<std::string> free;
    for (const std::string& udc : Entries(udcDir))
        if (!taken.count(udc))
            free.push_back(udc);
    std::sort(free.begin(), free.end(), NumberOrder);
    return free;
}

bool FindGadgetPlace(const UsbGadgetOptions& options, const std::string& name, GadgetPlace& place,
                     std::string& error)
{
    // Filled in before the checks, because the messages quote these paths. `place` is complete
    // only when the result is true: `udc` is set last.
    place.gadgetsDir = UnderRoot(options.systemRoot, "sys/kernel/config/usb_gadget");
    place.udcDir = UnderRoot(options.systemRoot, "sys/class/udc");
    place.name = name;
    if (!IsFolder(place.gadgetsDir)) {
        error = "no USB gadget support: " + place.gadgetsDir +
                " is missing (mount configfs on /sys/kernel/config and load libcomposite)";
        return false;
    }
    if (::access(place.gadgetsDir.c_str(), W_OK) != 0) {
        error = "no permission to make a USB gadget in " + place.gadgetsDir + " (run as root)";
        return false;
    }
    // Tested before the name becomes part of a path in the next check.
    if (!IsSafeGadgetName(name)) {
        error = "the gadget name \"" + name +
                "\" may hold only letters, digits, '.', '_' and '-' (give --gadget-name NAME)";
        return false;
    }
    if (Exists(place.gadgetsDir + "/" + name)) {
        error = "a gadget named " + name + " exists already in " + place.gadgetsDir +
                " (another vexlo-sim, or one left behind: remove it, or give --gadget-name)";
        return false;
    }
    // Kept beside the free ones, so that a controller that doesn't exist and one that is taken get
    // different messages.
    std::vector<std::string> all = Entries(place.udcDir);
    if (all.empty()) {
        error = "no USB device controller in " + place.udcDir + " (load a UDC driver, e.g. dummy_hcd)";
        return false;
    }
    std::sort(all.begin(), all.end(), NumberOrder);
    const std::vector<std::string> free = FreeUdcs(place.udcDir, place.gadgetsDir);
    if (!options.udc.empty()) {
        if (std::find(all.begin(), all.end(), options.udc) == all.end()) {
            error = "no USB device controller " + options.udc + " in " + place.udcDir;
            return false;
        }
        if (std::find(free.begin(), free.end(), options.udc) == free.end()) {
            error = "the USB device controller " + options.udc + " is taken by another gadget";
            return false;
        }
        place.udc = options.udc;
        return true;
    }
    if (free.empty()) {
        std::string names;
        for (const std::string& udc : all)
            names += (names.empty() ? "" : ", ") + udc;
        error = "every USB device controller is taken by another gadget (" + names + ")";
        return false;
    }
    // The lowest number that is free: with dummy_udc.0 held and .1 and .10 free, this is
    // dummy_udc.1.
    place.udc = free.front();
    return true;
}

}  // namespace sim
