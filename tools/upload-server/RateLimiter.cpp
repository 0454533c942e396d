/*
 * Two in-memory throttles, each guarded by its own mutex. RateLimiter keeps a refilling token
 * bucket per key digest to limit uploads. FailedLogins keeps a decaying count of failures per
 * client address and turns it into a delay. Both take the current time from the caller.
 */
#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace glimra::server {

std::optional<std::chrono::seconds> RateLimiter::take(const KeyDigest &key, Clock::time_point now)
{
    if (m_limit.count == 0)
        return std::nullopt;
    const double capacity = m_limit.count;
    // For example, 60 per 60 s refills one token a second; a key seen for the first time starts
    // with a full bucket.
    const double perSecond = capacity / double(m_limit.window.count());
    std::lock_guard lock(m_mutex);
    // Buckets only exist for known keys, so the map stays as small as the keys file.
    auto [bucket, added] = m_buckets.try_emplace(key, Bucket{capacity, now});
    if (!added) {
        const double elapsed = std::chrono::duration<double>(now - bucket->second.updated).count();
        bucket->second.tokens = std::min(capacity, bucket->second.tokens + std::max(0.0, elapsed) * perSecond);
        bucket->second.updated = now;
    }
    if (bucket->second.tokens >= 1.0) {
        bucket->second.tokens -= 1.0;
        return std::nullopt;
    }
    // The wait is rounded up and is never below one second. At 1000/h the refill is about 0.28 a
    // second, so an empty bucket waits ceil(3.6) = 4 s.
    const double wait = (1.0 - bucket->second.tokens) / perSecond;
    return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(wait))));
}

namespace {

constexpr double kFreeFailures = 5;
constexpr double kForgetSeconds = 10;
constexpr double kLongestWaitSeconds = 10;
constexpr std::size_t kTrackedClients = 10000;

} // namespace

std::chrono::milliseconds FailedLogins::fail(const std::string &client, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const auto decayed = [now](const Entry &entry) {
        const double elapsed = std::chrono::duration<double>(now - entry.updated).count();
        // The count falls by one every kForgetSeconds and never drops below zero.
        return std::max(0.0, entry.count - std::max(0.0, elapsed) / kForgetSeconds);
    };
    if (m_entries.size() >= kTrackedClients) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = decayed(it->second) <= 0 ? m_entries.erase(it) : std::next(it);
        // Still full: a flood of addresses; the oldest knowledge goes first.
        if (m_entries.size() >= kTrackedClients)
            m_entries.clear();
    }
    auto [entry, added] = m_entries.try_emplace(client, Entry{0, now});
    entry->second.count = decayed(entry->second) + 1;
    entry->second.updated = now;
    // The first five failures cost nothing. A seventh in quick succession gives a count near 7, so
    // over is about 2 and the wait about 2000 ms; the wait is capped at 10 s.
    const double over = entry->second.count - kFreeFailures;
    if (over <= 0)
        return {};
    return std::chrono::milliseconds(static_cast<long long>(std::min(over, kLongestWaitSeconds) * 1000));
}

} // namespace glimra::server
