// Catches writes into freed memory in the Windows tests, where no address
// sanitizer exists: while a guard lives, every block given back to the C++
// allocator is filled with a pattern and kept aside instead of being reused,
// and Intact() tells whether anything wrote into one of them since.
//
// Meant for a system call that may still own a buffer or an OVERLAPPED
// after its owner is destroyed: its late completion lands in a kept block.
#pragma once
#include <cstddef>

namespace vexlo_test {

class CFreedMemoryGuard {
public:
    CFreedMemoryGuard();
    // The blocks kept are given back.
    ~CFreedMemoryGuard();
    CFreedMemoryGuard(const CFreedMemoryGuard&) = delete;
    CFreedMemoryGuard& operator=(const CFreedMemoryGuard&) = delete;

    // The blocks freed while the guard lives (up to its capacity).
    std::size_t Kept() const;
    // False when a byte of a kept block changed after it was freed.
    bool Intact() const;
};

}  // namespace vexlo_test
