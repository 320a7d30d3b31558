// The test program's own operator new and delete: a small header before
// each block records its size, so that a freed block can be filled whole.
#include "tests/windows/freed_memory_guard.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Replaces the program's global allocation operators so that each block carries its size in front
// of it. Deletes normally go straight to free, but while a guard lives they fill the block with
// the pattern and store it in a table, which the guard's methods scan and its destructor empties.
// The flag, table and count are global, so they serve one guard at a time.
constexpr unsigned char kFreedPattern = 0xDD;
constexpr std::size_t kCapacity = 4096;
// The header keeps blocks aligned as plain operator new must.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                   : sizeof(std::size_t);

struct Kept {
    unsigned char* block;
    std::size_t size;
};

std::atomic<bool> g_guarding{false};
std::mutex g_mutex;
// A fixed array, because a growing container would call these same operators and re-enter Release
// with g_mutex already held.
Kept g_kept[kCapacity];
std::size_t g_keptCount = 0;

void* Allocate(std::size_t size)
{
    // With a 16-byte header, a request for 24 bytes takes 40, and the caller gets raw + 16.
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!raw)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return raw + kHeader;
}

void Release(void* block) noexcept
{
    if (!block)
        return;
    // Valid only for blocks from Allocate, since the size and the pointer malloc returned are
    // found by stepping back over the header.
    unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
    if (g_guarding) {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Once the table is full, further blocks are freed at once and go unwatched.
        if (g_keptCount < kCapacity) {
            std::size_t size = 0;
            std::memcpy(&size, raw, sizeof size);
            std::memset(block, kFreedPattern, size);
            g_kept[g_keptCount++] = {static_cast<unsigned char*>(block), size};
            return;
        }
    }
    std::free(raw);
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* block = Allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace vexlo_test {

CFreedMemoryGuard::CFreedMemoryGuard() { g_guarding = true; }

CFreedMemoryGuard::~CFreedMemoryGuard()
{
    // Cleared first, so that later deletes go to free instead of the table being emptied.
    g_guarding = false;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (std::size_t i = 0; i < g_keptCount; ++i)
        std::free(g_kept[i].block - kHeader);
    g_keptCount = 0;
}

std::size_t CFreedMemoryGuard::Kept() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_keptCount;
}

bool CFreedMemoryGuard::Intact() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (std::size_t i = 0; i < g_keptCount; ++i) {
        for (std::size_t b = 0; b < g_kept[i].size; ++b) {
            // A stray write of the pattern's own value goes unnoticed.
            if (g_kept[i].block[b] != kFreedPattern)
                return false;
        }
    }
    return true;
}

}  // namespace vexlo_test
