// The fuzz targets' assertion: a broken invariant aborts, so libFuzzer keeps
// the input as a crash and the replay in ./test.sh fails on it.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace vexlo_fuzz {

[[noreturn]] inline void Fail(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

}  // namespace vexlo_fuzz

#define FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : ::vexlo_fuzz::Fail(#condition, __FILE__, __LINE__))
