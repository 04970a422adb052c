#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace filehost {

// How long a download address handed out by /mgr_dl.php stays valid by default.
constexpr std::chrono::seconds kDefaultLinkLifetime{6 * 3600};

// The signature of the download address of file `id` named `name`, valid until `expiry` (Unix
// seconds): HMAC-SHA256 under `key` of "ID/NAME/EXPIRY", as lower-case hex.
std::string SignDownload(const std::string& key, const std::string& id, const std::string& name,
                         int64_t expiry);

// True when `signature` is the address's signature and `expiry` (decimal Unix seconds) is not
// before `now`.
bool VerifyDownload(const std::string& key, const std::string& id, const std::string& name,
                    const std::string& expiry, const std::string& signature, int64_t now);

} // namespace filehost
