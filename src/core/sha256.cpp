/*
 * Computes SHA-256 digests through OpenSSL's EVP interface: the constructor starts the digest,
 * Update feeds it and Finish reads it out. Both Of overloads run that sequence on a local object,
 * and a failing EVP call becomes an IoError.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include "core/errors.h"

namespace vesk::core {

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    // Also runs when the Sha256 constructor throws, since context_ is built by then; a null ctx is
    // accepted.
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
        throw IoError("SHA-256 is not available.");
}

Sha256::~Sha256() = default;

void Sha256::Update(ByteSpan data) {
    // An empty span may carry a null pointer and adds nothing to the digest.
    if (!data.empty() && EVP_DigestUpdate(context_->ctx, data.data(), data.size()) != 1)
        throw IoError("SHA-256 update failed.");
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &size) != 1 || size != digest.size())
        throw IoError("SHA-256 finish failed.");
    return digest;
}

Sha256Digest Sha256::Of(ByteSpan data) {
    Sha256 sha;
    sha.Update(data);
    return sha.Finish();
}

Sha256Digest Sha256::Of(Stream& stream) {
    Sha256 sha;
    Bytes buffer(1 << 16);
    while (std::size_t n = stream.Read(buffer.data(), buffer.size())) sha.Update(ByteSpan(buffer.data(), n));
    return sha.Finish();
}

std::string HexUpper(ByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xAF becomes "AF".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace vesk::core
