/*
 * parseRegion reads four numbers with takeNumber, which advances the text past each one. It checks
 * for a comma after each of the first three numbers and for the end of the text after the fourth.
 * Values stay 64-bit so that x + width can be formed without overflow. regionOnScreen then scales
 * each edge, rounds it and clamps it into the screen before narrowing it to int.
 */
#include "Region.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace screencapture {

namespace {

constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();

// One signed whole number from the front of text, within 32 bits; the digits are consumed.
std::optional<int64_t> takeNumber(std::string_view &text, std::string &error)
{
    bool negative = false;
    size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    const size_t firstDigit = at;
    int64_t value = 0;
    bool tooLarge = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Stops growing once past the limit, so no digit count can overflow.
        if (!tooLarge)
            value = value * 10 + (text[at] - '0');
        // The bound is kLimit + 1, so 2147483648 survives until the sign is applied and
        // -2147483648 is accepted.
        tooLarge = tooLarge || value > kLimit + 1;
    }
    if (at == firstDigit) {
        error = "-R needs x,y,width,height as whole numbers without blanks";
        return std::nullopt;
    }
    if (negative)
        value = -value;
    if (tooLarge || value > kLimit || value < -kLimit - 1) {
        // The message quotes the sign and digits read. On any error the text is not consumed.
        error = "-R value " + std::string(text.substr(0, at)) + " does not fit a screen coordinate";
        return std::nullopt;
    }
    text.remove_prefix(at);
    return value;
}

} // namespace

std::optional<RegionRequest> parseRegion(std::string_view text, std::string &error)
{
    int64_t values[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<int64_t> value = takeNumber(text, error);
        if (!value)
            return std::nullopt;
        values[i] = *value;
        const char expected = i < 3 ? ',' : '\0';
        // Example: "1,2,3,4" passes; "1,2,3" fails on the missing comma and "1,2,3,4," on the
        // trailing one. x and y may be negative; width and height may not.
        if (expected ? (text.empty() || text.front() != expected) : !text.empty()) {
            error = "-R needs x,y,width,height as whole numbers without blanks";
            return std::nullopt;
        }
        if (expected)
            text.remove_prefix(1);
    }
    if (values[2] <= 0 || values[3] <= 0) {
        error = "-R needs a positive width and height";
        return std::nullopt;
    }
    return RegionRequest{values[0], values[1], values[2], values[3]};
}

std::optional<Rect> regionOnScreen(const RegionRequest &region, double scale, const Rect &screen, std::string &error)
{
    // 64-bit sums of 32-bit values and a bounded scale: no edge can overflow.
    const auto edge = [scale](int64_t value, int low, int high) {
        // Example: x 100, width 300, y 50, height 200 at scale 1.25 on a 1920x1080 screen give
        // edges 125, 63, 500 and 313 (round takes halves away from zero), so the result is Rect
        // 125,63,375,250.
        return int(std::clamp(std::round(double(value) * scale), double(low), double(high)));
    };
    const int left = edge(region.x, screen.x, screen.right());
    const int top = edge(region.y, screen.y, screen.bottom());
    const int right = edge(region.x + region.width, screen.x, screen.right());
    const int bottom = edge(region.y + region.height, screen.y, screen.bottom());
    // Clamping squeezes a region that lies wholly off the screen to a span of zero width or
    // height, and such a region ends here.
    if (right <= left || bottom <= top) {
        char text[160];
        std::snprintf(text, sizeof text, "the region %lld,%lld,%lld,%lld lies outside the %dx%d screen",
                      static_cast<long long>(region.x), static_cast<long long>(region.y),
                      static_cast<long long>(region.width), static_cast<long long>(region.height), screen.width,
                      screen.height);
        error = text;
        return std::nullopt;
    }
    return Rect{left, top, right - left, bottom - top};
}

} // namespace screencapture
