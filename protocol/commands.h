// Command codes and link kinds shared by the loader, the links and the device
// simulator.
#pragma once
#include <cstdint>

enum LinkKind : std::int32_t { LINK_USB = 0, LINK_SERIAL = 1, LINK_UDP = 2 };

enum : std::uint8_t {
    CMD_BOOT_INFO = 1,
    CMD_ERASE = 2,
    CMD_PROGRAM = 3,
    CMD_READ_CRC = 4,
    CMD_RUN_APP = 5,
    CMD_APP_INFO = 6,
    CMD_IMAGE_INFO = 7,
};
