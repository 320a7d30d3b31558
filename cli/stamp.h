// `stamp`: makes an image the TQX-5 accepts from a toolchain's Intel HEX
// output (objcopy -O ihex, an IDE's HEX file). It adds the version marker
// and the version record where the TQX-5 reads them (0x000AAFE0) and the
// CRC record over the application's range, keeps every other record and its
// order, and writes the new file whole or not at all.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// How the device computes its CRC over a range: the same polynomial
// (0x1021, no reflection, no final XOR) from two start values.
enum class CrcMethod { Xmodem, CcittFalse };

struct StampRequest {
    std::string input;
    std::string output;
    std::uint8_t firmware[2] = {};  // major, minor
    std::uint8_t hardware[2] = {};
    std::uint32_t build = 0;
    // The CRC record's range; without one, the lowest to the highest address
    // the application writes.
    std::optional<std::uint32_t> rangeStart;
    std::uint32_t rangeLength = 0;
    CrcMethod method = CrcMethod::Xmodem;
    bool replace = false;  // take out the input's version and CRC records instead of refusing it
};

// The command-line texts of the request's values: "1.3" (each number 0 to
// 255), a build number (decimal, or hexadecimal after 0x), a range
// "START:LENGTH" (each decimal or 0x hexadecimal), a method ("xmodem",
// "ccitt"). False with the reason in `error`.
bool ParseVersionPair(const std::string& text, std::uint8_t pair[2], std::string& error);
bool ParseBuildNumber(const std::string& text, std::uint32_t& build, std::string& error);
bool ParseCrcRange(const std::string& text, std::uint32_t& start, std::uint32_t& length, std::string& error);
bool ParseCrcMethod(const std::string& text, CrcMethod& method, std::string& error);

// Stamps request.input into request.output and says what it wrote on `out`
// (with `json` as one JSON object; with `quiet` nothing); refusals go to
// `err`. EXIT_OK, EXIT_USAGE for a refused input or request (nothing
// written), EXIT_RECORD_LOST when the output file (or `out`) could not be
// written; an existing output file is then left as it was.
int StampImage(const StampRequest& request, std::FILE* out, std::FILE* err, bool json, bool quiet);
