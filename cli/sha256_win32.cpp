/*
 * Computes SHA-256 through CNG functions bound at run time from the system's bcrypt.dll. The
 * constructor opens the algorithm, asks how much memory a hash object needs and creates the hash
 * in a buffer that State owns. Update and HexDigest then work on that hash, and a failure at one
 * of these steps resets m_state, which closes whatever was opened and makes later calls report
 * failure.
 */
#include "cli/sha256.h"
#include "platform/system_library_win32.h"

#include <bcrypt.h>

#include <algorithm>
#include <vector>

namespace {

// Warnings and errors have the top bit of an NTSTATUS set and so are negative: 0xC000000D fails, 0
// passes.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// CNG's hash functions, from bcrypt.dll of the system folder: the digest
// names the image in the traceable record, and a bcrypt.dll planted beside
// the program could make it lie.
struct CngFunctions {
    decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider;
    decltype(&::BCryptGetProperty) GetProperty;
    decltype(&::BCryptCreateHash) CreateHash;
    decltype(&::BCryptHashData) HashData;
    decltype(&::BCryptFinishHash) FinishHash;
    decltype(&::BCryptDestroyHash) DestroyHash;
    decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider;
};

platform::CSystemLibrary<CngFunctions> s_cng(L"bcrypt.dll", [](platform::CFunctionBinder& bind, CngFunctions& f) {
    bind(f.OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
    bind(f.GetProperty, "BCryptGetProperty");
    bind(f.CreateHash, "BCryptCreateHash");
    bind(f.HashData, "BCryptHashData");
    bind(f.FinishHash, "BCryptFinishHash");
    bind(f.DestroyHash, "BCryptDestroyHash");
    bind(f.CloseAlgorithmProvider, "BCryptCloseAlgorithmProvider");
});

const CngFunctions& Cng() { return s_cng.Get(); }

}  // namespace

struct CSha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;  // the hash object's memory, ours to keep

    // The hash is destroyed before its provider is closed, and both before `object` is freed,
    // since members are destroyed after this body has run. A null handle marks a step the
    // constructor did not reach.
    ~State()
    {
        if (hash)
            Cng().DestroyHash(hash);
        if (algorithm)
            Cng().CloseAlgorithmProvider(algorithm, 0);
    }
};

CSha256::CSha256() : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    DWORD objectLength = 0;
    ULONG got = 0;
    if (!Succeeded(Cng().OpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Succeeded(Cng().GetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                       sizeof objectLength, &got, 0))) {
        m_state.reset();
        // The reset has destroyed what `s` refers to, so nothing below may run.
        return;
    }
    s.object.resize(objectLength);
    if (!Succeeded(Cng().CreateHash(s.algorithm, &s.hash, s.object.data(), objectLength, nullptr, 0, 0)))
        m_state.reset();
}

CSha256::~CSha256() = default;

bool CSha256::Update(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const UCHAR*>(data);
    // 5 GiB goes in three pieces: two of 2,147,483,647 bytes and one of 1,073,741,826. A failed
    // piece clears m_state, which ends the loop.
    while (m_state && length > 0) {
        // BCryptHashData takes at most 4 GiB - 1 at a time.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(length, 0x7FFFFFFF));
        if (!Succeeded(Cng().HashData(m_state->hash, const_cast<PUCHAR>(bytes), piece, 0)))
            m_state.reset();
        bytes += piece;
        length -= piece;
    }
    return m_state != nullptr;
}

std::string CSha256::HexDigest()
{
    if (!m_state)
        return {};
    // BCryptFinishHash wants the exact digest length, which is 32 bytes for SHA-256.
    unsigned char digest[32];
    const bool done = Succeeded(Cng().FinishHash(m_state->hash, digest, sizeof digest, 0));
    m_state.reset();
    return done ? DigestHex(digest, sizeof digest) : std::string();
}
