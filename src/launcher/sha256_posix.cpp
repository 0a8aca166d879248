// SHA-256 through OpenSSL's EVP interface.
#include "launcher/sha256.h"

#include <openssl/evp.h>

#include <algorithm>

namespace kt2l {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return;
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return;
    }
    state_ = new State{ctx};
}

Sha256::~Sha256() {
    if (state_ != nullptr) {
        EVP_MD_CTX_free(state_->ctx);
        delete state_;
    }
}

void Sha256::update(const void* data, std::size_t size) {
    if (state_ == nullptr || state_->ctx == nullptr) return;
    // Fed in bounded pieces so no single call sees a size the library might narrow.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        std::size_t n = size < kPiece ? size : kPiece;
        EVP_DigestUpdate(state_->ctx, bytes, n);
        bytes += n;
        size -= n;
    }
}

void Sha256::finish(unsigned char (&digest)[32]) {
    if (state_ == nullptr || state_->ctx == nullptr) return;
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(state_->ctx, digest, &len) != 1 || len != sizeof digest)
        std::fill(std::begin(digest), std::end(digest), 0);
    // Finished: later updates are ignored rather than fed to a spent context.
    EVP_MD_CTX_free(state_->ctx);
    state_->ctx = nullptr;
}

} // namespace kt2l
