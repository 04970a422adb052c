#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

// How many registrations one client address may make: a bucket of `perMinute` that refills
// evenly over a minute. Loopback addresses are not limited unless asked. Thread-safe.
class TRegistrationLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // Addresses followed at once; beyond it, addresses with a full bucket are forgotten.
    static constexpr std::size_t MaxTrackedAddresses = 100000;

    // `perMinute` 0 lets every registration through.
    TRegistrationLimiter(int perMinute, bool limitLoopback);

    // Takes one registration from the address's bucket; false when it is empty.
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());

    int PerMinute() const { return perMinute_; }

private:
    struct TBucket {
        double tokens = 0;
        Clock::time_point updated;
    };

    int perMinute_;
    bool limitLoopback_;
    std::mutex mutex_;
    std::map<std::string, TBucket> buckets_;

    void Refill(TBucket& bucket, Clock::time_point now) const;
    void ForgetFullBuckets(Clock::time_point now);
};

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.x.x.
bool IsLoopbackAddress(const std::string& address);
