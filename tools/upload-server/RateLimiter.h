#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "ApiKeys.h"
#include "Options.h"

namespace glimra::server {

// A token bucket per key: a full bucket holds the whole allowance of one window, and it refills
// evenly over the window.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(RateLimit limit) : m_limit(limit) {}

    // Takes one upload from the key's allowance; when none is left, the seconds until there is.
    std::optional<std::chrono::seconds> take(const KeyDigest &key, Clock::time_point now);

private:
    struct Bucket
    {
        double tokens;
        Clock::time_point updated;
    };

    RateLimit m_limit;
    std::mutex m_mutex;
    std::map<KeyDigest, Bucket> m_buckets;
};

// Failed logins per client address. After a few, the answer to each further one waits, longer
// the more there were, so that guessing keys gets slow; a right key is never slowed. The count
// falls back by one every few seconds.
class FailedLogins
{
public:
    using Clock = std::chrono::steady_clock;

    // Counts a failure; returns how long its answer waits.
    std::chrono::milliseconds fail(const std::string &client, Clock::time_point now);

private:
    struct Entry
    {
        double count;
        Clock::time_point updated;
    };

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace glimra::server
