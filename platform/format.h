// The two kinds of format the log lines and messages use side by side:
// positional inserts written %n!c! (n from 1, c a printf conversion letter),
// and ordinary printf conversions.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

// MinGW's C++ runtime formats the C99 way (%zu, %lld), which GCC checks as
// "gnu_printf"; plain "printf" there means the older Microsoft rules.
#if defined(__MINGW32__)
#define VEXLO_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define VEXLO_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#endif

namespace platform {

// Fills positional inserts %1!d! .. %9!X!. Supported conversions: d, i, u,
// x, X. "%%" gives one '%'. An insert whose number has no value, or with an
// unknown conversion, is copied as it stands.
std::string FormatPositional(const std::string& format, std::initializer_list<std::int64_t> values);

// printf into a std::string.
std::string FormatPrintf(const char* format, ...) VEXLO_PRINTF_LIKE(1, 2);

}  // namespace platform
