// The digest from OpenSSL's libcrypto on Linux.
#include "recompiler/sha1.h"

#include <openssl/evp.h>

#include <memory>

namespace {

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

bool sha1(const u8* data, size_t size, u8 digest[20]) {
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    if (!context) return false;
    unsigned int length = 0;
    return EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), data, size) == 1 &&
           EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == 20;
}
