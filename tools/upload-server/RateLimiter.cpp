#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace glimra::server {

std::optional<std::chrono::seconds> RateLimiter::take(const KeyDigest &key, Clock::time_point now)
{
    if (m_limit.count == 0)
        return std::nullopt;
    const double capacity = m_limit.count;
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
    const double wait = (1.0 - bucket->second.tokens) / perSecond;
    return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(wait))));
}

} // namespace glimra::server
