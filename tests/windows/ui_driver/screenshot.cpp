/*
 * Takes a picture of a window by copying its rectangle from the screen into a memory bitmap, then
 * builds a whole BMP file in memory and writes it in one go. Because the screen is the source, the
 * window is raised and repainted before the copy. The drawing objects and the file are held by
 * unique_ptr with the deleters below, so every early return frees them.
 */
#include "screenshot.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace uidriver {
namespace {

// A DC from GetDC has to go back through ReleaseDC, while one made by CreateCompatibleDC is
// destroyed with DeleteDC; hence two deleters for the same handle type.
struct DcReleaser {
    void operator()(HDC dc) const { ::ReleaseDC(nullptr, dc); }
};
struct DcDeleter {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
struct ObjectDeleter {
    void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes the value low byte first, as BMP wants it, whatever the byte order in memory: 0x4D42 goes
// out as 42 4D. T fixes the field's width, so callers name it explicitly.
template <typename T>
void Put(std::vector<std::uint8_t>& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

}  // namespace

bool SaveWindowShot(HWND window, const std::wstring& path, std::string& error)
{
    RECT rect{};
    if (!::GetWindowRect(window, &rect)) {
        error = "the window is gone";
        return false;
    }
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
        error = "the window has no area";
        return false;
    }
    // Raised without taking the focus, and given time to paint.
    ::SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The empty message returns once the window's thread handles it. Its outcome is not used: a
    // hung window costs at most about two seconds and is still photographed.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    ::Sleep(200);

    // The DC of the null window covers the screen, so the window's screen coordinates serve
    // directly as the source position of the copy.
    std::unique_ptr<std::remove_pointer_t<HDC>, DcReleaser> screen(::GetDC(nullptr));
    std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter> memory(::CreateCompatibleDC(screen.get()));
    std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDeleter> bitmap(
        ::CreateCompatibleBitmap(screen.get(), width, height));
    if (!screen || !memory || !bitmap) {
        error = "no drawing surface for the picture";
        return false;
    }
    // Drawing reaches the bitmap only while it is selected into the memory DC. It is taken out
    // again before GetDIBits, which requires a bitmap that is not selected.
    const HGDIOBJ previous = ::SelectObject(memory.get(), bitmap.get());
    const BOOL copied = ::BitBlt(memory.get(), 0, 0, width, height, screen.get(), rect.left, rect.top, SRCCOPY);
    ::SelectObject(memory.get(), previous);
    if (!copied) {
        error = "the screen could not be copied";
        return false;
    }

    // Rows bottom-up, three bytes a pixel (blue, green, red), each row
    // padded to a multiple of four bytes.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Rounds the row up to four bytes: a width of 5 needs 15 bytes and gets 16, a width of 4 needs
    // 12 and stays at 12.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    if (::GetDIBits(memory.get(), bitmap.get(), 0, static_cast<UINT>(height), pixels.data(), &info,
                    DIB_RGB_COLORS) != height) {
        error = "the picture could not be read";
        return false;
    }

    // File header plus info header, 54 bytes; this is also the offset at which the pixels start.
    // The fields below must keep their order and widths to add up to it.
    constexpr std::uint32_t kHeaders = 14 + 40;
    std::vector<std::uint8_t> file;
    file.reserve(kHeaders + pixels.size());
    Put<std::uint16_t>(file, 0x4D42);  // "BM"
    Put<std::uint32_t>(file, kHeaders + static_cast<std::uint32_t>(pixels.size()));
    Put<std::uint32_t>(file, 0);
    Put<std::uint32_t>(file, kHeaders);
    Put<std::uint32_t>(file, 40);
    Put<std::int32_t>(file, width);
    Put<std::int32_t>(file, height);
    Put<std::uint16_t>(file, 1);
    Put<std::uint16_t>(file, 24);
    Put<std::uint32_t>(file, BI_RGB);
    Put<std::uint32_t>(file, static_cast<std::uint32_t>(pixels.size()));
    Put<std::int32_t>(file, 3780);  // 96 dots per inch
    Put<std::int32_t>(file, 3780);
    Put<std::uint32_t>(file, 0);
    Put<std::uint32_t>(file, 0);
    file.insert(file.end(), pixels.begin(), pixels.end());

    std::unique_ptr<std::FILE, FileCloser> out(::_wfopen(path.c_str(), L"wb"));
    if (!out) {
        error = "cannot write the file";
        return false;
    }
    // Closing is part of the check because buffered data may fail to reach the disk only then.
    // release() keeps the deleter from closing the file twice; after a short write, fclose is not
    // reached here and the deleter closes it.
    if (std::fwrite(file.data(), 1, file.size(), out.get()) != file.size() || std::fclose(out.release()) != 0) {
        error = "cannot write the file";
        return false;
    }
    return true;
}

}  // namespace uidriver
