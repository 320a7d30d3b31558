// The two kinds of format of the log lines and messages: positional
// inserts %n!c! and printf conversions.
#include "platform/format.h"

#include <gtest/gtest.h>

using platform::FormatPositional;
using platform::FormatPrintf;

TEST(FormatPositional, LogAndMessageLines)
{
    EXPECT_EQ(FormatPositional("Bootloader Firmware Version: %1!d!.%2!d!", {1, 200}),
              "Bootloader Firmware Version: 1.200");
    // The X insert adds no leading zeros and no prefix: 0x03C comes out as 3C, and the 0x in the
    // result is literal text of the format.
    EXPECT_EQ(FormatPositional("USB Device with VID= 0x%1!X! and PID= 0x%2!X! is not found", {0x4D8, 0x03C}),
              "USB Device with VID= 0x4D8 and PID= 0x3C is not found");
    EXPECT_EQ(FormatPositional("Device: Hardware Version present: %1!d!;%2!d!", {255, 0}),
              "Device: Hardware Version present: 255;0");
}

TEST(FormatPositional, Inserts)
{
    struct Case {
        const char* format;
        std::initializer_list<std::int64_t> values;
        const char* expected;
    };
    // The %10!d! case has ten values to show that both digits are read as one index: its result is
    // the tenth value. The 0x1A2B3C4D case uses one value three times, as upper-case hex,
    // lower-case hex and decimal.
    const Case cases[] = {
        {"%2!d! before %1!d!", {1, 2}, "2 before 1"},
        {"%1!d!%1!d!", {7}, "77"},
        {"%1!d!", {-5}, "-5"},
        {"%1!X! %1!x! %1!u!", {0x1A2B3C4D}, "1A2B3C4D 1a2b3c4d 439041101"},
        {"%1!X!", {0}, "0"},
        {"%10!d!", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "10"},
        {"100%%", {}, "100%"},
        // Inserts that can't be filled stay as they are.
        {"%3!d!", {1, 2}, "%3!d!"},
        {"%0!d!", {1}, "%0!d!"},
        {"%1!q!", {1}, "%1!q!"},
        {"%1", {1}, "%1"},
        {"%1!d", {1}, "%1!d"},
        {"50%", {1}, "50%"},
        {"", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatPositional(c.format, c.values), c.expected) << c.format;
}

TEST(FormatPrintf, Conversions)
{
    EXPECT_EQ(FormatPrintf("Device: Build number present: %04X", 0x1Au), "Device: Build number present: 001A");
    // The 4 in %04X is a minimum width: 0x1A is padded to 001A, while 0x12345 keeps its five
    // digits.
    EXPECT_EQ(FormatPrintf("%04X", 0x12345u), "12345");
    EXPECT_EQ(FormatPrintf("%04X", 0u), "0000");
    EXPECT_EQ(FormatPrintf("%d.%d", 1, 200), "1.200");
    EXPECT_EQ(FormatPrintf("%s", ""), "");
    // The result is 5002 characters long, so a formatter that cut its output at a smaller fixed
    // size would fail here.
    const std::string longText(5000, 'x');
    EXPECT_EQ(FormatPrintf("[%s]", longText.c_str()), "[" + longText + "]");
}
