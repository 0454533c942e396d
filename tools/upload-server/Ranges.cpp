/*
 * Turns a Range header into the byte ranges to serve from a representation of known size. Each
 * comma-separated spec is parsed and clamped to the end; the survivors are sorted, and ranges that
 * overlap or lie within a small gap are joined. A malformed spec makes the whole header ignored,
 * so the file goes out whole.
 */
#include "Ranges.h"

#include <algorithm>
#include <optional>

#include "HttpMessage.h"

namespace glimra::server {

namespace {

// Ranges closer than this are served as one: a part's own headers cost about as much.
constexpr std::uint64_t kMergeGap = 80;

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only; a number beyond 64 bits saturates (it lies past any end anyway).
std::optional<std::uint64_t> number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // The test catches value * 10 + digit overflowing before it happens; twenty nines, for
        // example, become UINT64_MAX instead of wrapping.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

} // namespace

RangeAnswer parseRanges(std::string_view header, std::uint64_t size, std::size_t maxRanges)
{
    RangeAnswer answer;
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !equalsIgnoringCase(header.substr(0, equals), "bytes"))
        return answer;

    std::vector<ByteRange> ranges;
    bool any = false;
    std::string_view list = header.substr(equals + 1);
    while (true) {
        const auto comma = list.find(',');
        const std::string_view spec = trimmed(list.substr(0, comma));
        if (!spec.empty()) {
            any = true;
            const auto dash = spec.find('-');
            // A spec without a dash, such as "5", makes the whole header ignored.
            if (dash == std::string_view::npos)
                return {};
            const auto first = number(spec.substr(0, dash));
            const auto last = number(spec.substr(dash + 1));
            if (dash == 0) {
                // The last N bytes.
                if (!last)
                    return {};
                // With size 1000, "-500" gives 500..999 and "-5000" gives 0..999; "-0" or a size
                // of 0 adds nothing.
                if (*last > 0 && size > 0)
                    ranges.push_back({size - std::min(*last, size), size - 1});
            } else {
                // "100-" has no last and runs to the end; "100-x" and "100-50" make the header
                // ignored.
                if (!first || (dash + 1 < spec.size() && !last) || (last && *last < *first))
                    return {};
                // A start past the end drops only this spec. With size 400, "500-600" adds
                // nothing, and if no spec survives the answer is 416.
                if (*first < size)
                    ranges.push_back({*first, std::min(last.value_or(size - 1), size - 1)});
            }
        }
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    if (!any)
        return {};
    if (ranges.empty()) {
        answer.kind = RangeAnswer::Kind::unsatisfiable;
        return answer;
    }

    std::sort(ranges.begin(), ranges.end(), [](const ByteRange &a, const ByteRange &b) { return a.first < b.first; });
    std::vector<ByteRange> merged{ranges.front()};
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        ByteRange &current = merged.back();
        // The first test keeps the subtraction from wrapping when ranges overlap. For example,
        // 0-99 and 150-199 are 51 bytes apart and become 0-199.
        if (ranges[i].first <= current.last || ranges[i].first - current.last <= kMergeGap)
            current.last = std::max(current.last, ranges[i].last);
        else
            merged.push_back(ranges[i]);
    }
    // The limit applies after merging, so many adjacent small ranges count as one.
    if (merged.size() > maxRanges)
        return {};
    answer.kind = RangeAnswer::Kind::partial;
    answer.ranges = std::move(merged);
    return answer;
}

} // namespace glimra::server
