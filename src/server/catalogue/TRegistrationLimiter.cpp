#include "server/catalogue/TRegistrationLimiter.h"

#include <algorithm>

TRegistrationLimiter::TRegistrationLimiter(int perMinute, bool limitLoopback)
    : perMinute_(std::max(perMinute, 0)), limitLoopback_(limitLoopback) {}

bool TRegistrationLimiter::Allow(const std::string& address, Clock::time_point now) {
    if (perMinute_ == 0 || (!limitLoopback_ && IsLoopbackAddress(address)))
        return true;
    std::lock_guard guard(mutex_);
    if (buckets_.size() >= MaxTrackedAddresses && buckets_.count(address) == 0)
        ForgetFullBuckets(now);
    auto [entry, added] = buckets_.try_emplace(address, TBucket{double(perMinute_), now});
    TBucket& bucket = entry->second;
    Refill(bucket, now);
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

void TRegistrationLimiter::Refill(TBucket& bucket, Clock::time_point now) const {
    const std::chrono::duration<double, std::ratio<60>> elapsed = now - bucket.updated;
    bucket.tokens = std::min<double>(perMinute_, bucket.tokens + elapsed.count() * perMinute_);
    bucket.updated = now;
}

void TRegistrationLimiter::ForgetFullBuckets(Clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        Refill(it->second, now);
        it = it->second.tokens >= perMinute_ ? buckets_.erase(it) : std::next(it);
    }
}

bool IsLoopbackAddress(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" ||
           address.rfind("::ffff:127.", 0) == 0;
}
