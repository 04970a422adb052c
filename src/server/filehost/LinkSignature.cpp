/*
 * Signs download addresses with HMAC-SHA256 over "ID/NAME/EXPIRY" under the store's key, as
 * lower-case hex. VerifyDownload parses the expiry, refuses a past one, rebuilds the signature
 * with SignDownload and compares in constant time.
 */
#include "server/filehost/LinkSignature.h"

#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace filehost {

std::string SignDownload(const std::string& key, const std::string& id, const std::string& name,
                         int64_t expiry) {
    const std::string message = id + "/" + name + "/" + std::to_string(expiry);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first: byte 0x3c gives "3c", so SHA-256's 32 bytes become 64
        // characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

bool VerifyDownload(const std::string& key, const std::string& id, const std::string& name,
                    const std::string& expiry, const std::string& signature, int64_t now) {
    int64_t until = 0;
    const auto [end, error] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), until);
    // An expiry equal to now still passes; signs, spaces or trailing text fail the parse.
    if (expiry.empty() || error != std::errc() || end != expiry.data() + expiry.size() ||
        until < now)
        return false;
    const std::string expected = SignDownload(key, id, name, until);
    // The lengths are checked first because CRYPTO_memcmp compares a fixed count of bytes; its
    // timing does not depend on where the bytes differ.
    return signature.size() == expected.size() &&
           CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

} // namespace filehost
