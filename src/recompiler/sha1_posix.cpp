// The digest from OpenSSL's libcrypto on Linux.
#include "recompiler/sha1.h"

#include <openssl/evp.h>

struct Sha1::State {
    EVP_MD_CTX* context = nullptr;
    // Once false it stays false: update then skips its input and finish returns false, so a caller
    // need only check finish.
    bool ok = false;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    state_->ok =
        state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha1(), nullptr) == 1;
}

Sha1::~Sha1() { EVP_MD_CTX_free(state_->context); }

void Sha1::update(const u8* data, size_t size) {
    if (state_->ok && size > 0) state_->ok = EVP_DigestUpdate(state_->context, data, size) == 1;
}

bool Sha1::finish(u8 digest[20]) {
    unsigned int length = 0;
    const bool ok =
        state_->ok && EVP_DigestFinal_ex(state_->context, digest, &length) == 1 && length == 20;
    // The context is finalised by now; clearing this makes a second finish return false without
    // touching it again.
    state_->ok = false;
    return ok;
}
