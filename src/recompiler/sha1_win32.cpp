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

bool sha1(const u8* data, size_t size, u8 digest[20]) {
    BCRYPT_ALG_HANDLE provider = sha1Provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!provider || BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) != 0)
        return false;
    // BCrypt takes a ULONG per call; larger inputs go in pieces.
    bool ok = true;
    while (ok && size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ok = BCryptHashData(hash, const_cast<PUCHAR>(data), piece, 0) == 0;
        data += piece;
        size -= piece;
    }
    ok = ok && BCryptFinishHash(hash, digest, 20, 0) == 0;
    BCryptDestroyHash(hash);
    return ok;
}
