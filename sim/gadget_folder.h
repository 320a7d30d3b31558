// A gadget's folder in configfs, made step by step and undone exactly:
// every folder, link and file that a step created is written down, and
// Remove takes them away again in the reverse order, which is the order
// configfs demands (links, then configurations, functions, strings, the
// gadget). What the kernel made by itself (attributes, default folders)
// is never touched: it goes with its folder. Linux only.
#pragma once
#include "sim/gadget_tree.h"

#include <string>
#include <vector>

namespace sim {

class CGadgetFolder {
public:
    // `gadgetsDir`: configfs' usb_gadget folder.
    explicit CGadgetFolder(std::string gadgetsDir) : m_gadgetsDir(std::move(gadgetsDir)) {}
    // Whatever is still made is removed.
    ~CGadgetFolder();
    CGadgetFolder(const CGadgetFolder&) = delete;
    CGadgetFolder& operator=(const CGadgetFolder&) = delete;

    // Carries the steps out in order. On a failure it removes what it made
    // and says which step failed and why in `error`.
    bool Make(const std::vector<GadgetStep>& steps, std::string& error);
    // Writes an attribute, given relative to the usb_gadget folder, in one
    // write (configfs takes a value only whole).
    bool Write(const std::string& relative, const std::string& content, std::string& error);
    // The attribute's text without its line end; empty when it can't be read.
    std::string Read(const std::string& relative) const;
    std::string Path(const std::string& relative) const { return m_gadgetsDir + "/" + relative; }
    // Removes everything made, last made first; goes on past a failure and
    // names each one in `error`. True when nothing is left.
    bool Remove(std::string& error);
    bool Empty() const { return m_made.empty(); }

private:
    struct Made {
        enum class Kind { Folder, File, Link };
        Kind kind;
        std::string path;
    };
    bool Apply(const GadgetStep& step, std::string& error);

    std::string m_gadgetsDir;
    std::vector<Made> m_made;
};

}  // namespace sim
