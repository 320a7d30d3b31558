/*
 * Computes SHA-256 through an OpenSSL EVP context held in m_state; a failed step or the final
 * digest drops that state, after which Update returns false and HexDigest an empty string.
 */
#include "cli/sha256.h"

#include <openssl/evp.h>

struct CSha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

CSha256::CSha256() : m_state(std::make_unique<State>())
{
    if (!m_state->context || EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr) != 1)
        m_state.reset();
}

CSha256::~CSha256() = default;

bool CSha256::Update(const void* data, std::size_t length)
{
    if (m_state && EVP_DigestUpdate(m_state->context.get(), data, length) != 1)
        m_state.reset();
    return m_state != nullptr;
}

std::string CSha256::HexDigest()
{
    if (!m_state)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(m_state->context.get(), digest, &length) == 1;
    // A finalized context takes no more data, so it goes whether or not the final step worked.
    m_state.reset();
    return done ? DigestHex(digest, length) : std::string();
}
