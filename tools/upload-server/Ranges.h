#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace glimra::server {

// Bytes first to last of a representation, both included.
struct ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t length() const { return last - first + 1; }
    bool operator==(const ByteRange &) const = default;
};

struct RangeAnswer
{
    enum class Kind {
        // 200 with everything: no Range, one not understood, or too many ranges.
        whole,
        // 206 with these ranges, sorted and merged.
        partial,
        // 416: none of the ranges lies within the representation.
        unsatisfiable,
    };
    Kind kind = Kind::whole;
    std::vector<ByteRange> ranges;
};

// What a Range header asks of a representation of `size` bytes (RFC 9110, 14.1 and 14.2). A unit
// other than bytes and a malformed header are ignored; ranges past the end are dropped; ranges
// that overlap or lie within a few bytes of each other are merged, so that no answer is larger
// than the representation plus its part headers; more than `maxRanges` left gets the whole.
RangeAnswer parseRanges(std::string_view header, std::uint64_t size, std::size_t maxRanges);

} // namespace glimra::server
