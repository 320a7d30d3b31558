// SHA-256 from the system's own cryptography: OpenSSL's EVP on Linux, CNG
// (bcrypt.dll) on Windows, so that no OpenSSL DLL travels with the Windows
// programs. The result log names each image by this digest.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Adds bytes; false once the library failed (the digest is then empty).
    bool Update(const void* data, std::size_t length);
    // The digest of everything added, in lower-case hex; empty after a
    // failure. Ends the computation.
    std::string HexDigest();

private:
    struct State;
    std::unique_ptr<State> m_state;  // nullptr once failed or finished
};

// 32 digest bytes as 64 lower-case hex digits.
std::string DigestHex(const unsigned char* digest, std::size_t length);
// The SHA-256 of a file's bytes (path in UTF-8), in lower-case hex; empty
// when the file can't be read.
std::string FileSha256(const std::string& path);
