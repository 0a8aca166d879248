// SHA-256 through the system's cryptography provider.
#include <windows.h>
#include <bcrypt.h>

#include "launcher/sha256.h"

namespace kt2l {

// Both handles belong to the hasher. The provider stays open until the destructor; the hash
// becomes null once finish has run.
struct Sha256::State {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        // No State exists yet, so the destructor would not close this provider.
        BCryptCloseAlgorithmProvider(provider, 0);
        return;
    }
    state_ = new State{provider, hash};
}

Sha256::~Sha256() {
    if (state_ == nullptr) return;
    // The hash goes before the provider it was created from.
    if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
    BCryptCloseAlgorithmProvider(state_->provider, 0);
    delete state_;
}

void Sha256::update(const void* data, std::size_t size) {
    if (state_ == nullptr || state_->hash == nullptr) return;
    // BCrypt takes a ULONG per call: larger inputs go in pieces of 2^30 bytes.
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    // BCryptHashData takes a non-const pointer but only reads the input.
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    while (size > 0) {
        const std::size_t n = size < kPiece ? size : kPiece;
        BCryptHashData(state_->hash, bytes, static_cast<ULONG>(n), 0);
        bytes += n;
        size -= n;
    }
}

void Sha256::finish(unsigned char (&digest)[32]) {
    if (state_ == nullptr || state_->hash == nullptr) return;
    if (BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0) {
        for (unsigned char& b : digest) b = 0;
    }
    BCryptDestroyHash(state_->hash);
    // Null marks the digest as taken: update and a second finish return at once, and the
    // destructor does not destroy the hash twice.
    state_->hash = nullptr;
}

} // namespace kt2l
