// The digest from BCrypt on Windows.
#include "recompiler/sha1.h"

#include <windows.h>
#include <bcrypt.h>

namespace {

// The provider is opened once and kept for the process.
BCRYPT_ALG_HANDLE sha1Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0)
            return BCRYPT_ALG_HANDLE{};
        return handle;
    }();
    return provider;
}

} // namespace

struct Sha1::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE provider = sha1Provider();
    state_->ok =
        provider && BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0) == 0;
}

Sha1::~Sha1() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha1::update(const u8* data, size_t size) {
    // BCrypt takes a ULONG per call; larger inputs go in pieces.
    while (state_->ok && size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        state_->ok = BCryptHashData(state_->hash, const_cast<PUCHAR>(data), piece, 0) == 0;
        data += piece;
        size -= piece;
    }
}

bool Sha1::finish(u8 digest[20]) {
    const bool ok = state_->ok && BCryptFinishHash(state_->hash, digest, 20, 0) == 0;
    state_->ok = false;
    return ok;
}
