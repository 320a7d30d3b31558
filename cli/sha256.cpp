/*
 * Turns digest bytes into hex text and hashes a file by feeding it to CSha256 in 64 KiB pieces, so
 * that memory use does not grow with the file.
 */
#include "cli/sha256.h"

#include "platform/path_text.h"

#include <fstream>

std::string DigestHex(const unsigned char* digest, std::size_t length)
{
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string FileSha256(const std::string& path)
{
    std::ifstream file(platform::PathFromUtf8(path), std::ios::binary);
    if (!file)
        return {};
    CSha256 sha;
    char buffer[65536];
    // The last read usually fails for want of a full buffer, yet its gcount() bytes still belong
    // in the digest.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        if (!sha.Update(buffer, static_cast<std::size_t>(file.gcount())))
            return {};
    }
    if (file.bad())
        return {};
    return sha.HexDigest();
}
