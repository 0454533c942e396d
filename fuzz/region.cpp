// The -R region parser on any text: it either refuses with a reason or gives a region that reads
// back the same and maps onto a screen without overflow.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Region.h"

using namespace screencapture;

// Any byte string is used as the -R text. The checks below trap when parseRegion or regionOnScreen
// breaks a rule its header states.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const std::optional<RegionRequest> region = parseRegion(text, error);
    if (!region) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    if (region->width < 1 || region->height < 1)
        __builtin_trap();
    // 96 bytes hold four signed 64-bit decimals with three commas and the terminator (at most
    // 4*20+3+1 = 84), so the text is never cut short.
    char again[96];
    std::snprintf(again, sizeof again, "%lld,%lld,%lld,%lld", static_cast<long long>(region->x),
                  static_cast<long long>(region->y), static_cast<long long>(region->width),
                  static_cast<long long>(region->height));
    // Printing the parsed values and parsing them again must give the same four numbers, so a form
    // such as "+05" reads back as 5.
    const std::optional<RegionRequest> reread = parseRegion(again, error);
    if (!reread || reread->x != region->x || reread->y != region->y || reread->width != region->width
        || reread->height != region->height)
        __builtin_trap();

    // The screens range from an ordinary size to the largest signed 16-bit size, and the scales go
    // up to 256, to push the rounded edges toward their limits. Each area must be non-empty and
    // lie wholly on the screen, and each refusal must give a reason.
    for (const Rect screen : {Rect{0, 0, 1920, 1080}, Rect{0, 0, 32767, 32767}}) {
        for (const double scale : {1.0, 1.25, 2.0, 256.0}) {
            const std::optional<Rect> area = regionOnScreen(*region, scale, screen, error);
            // Intersecting with the screen changes nothing only when the area already lies inside
            // it.
            if (area && (area->empty() || area->intersected(screen).width != area->width
                         || area->intersected(screen).height != area->height))
                __builtin_trap();
            if (!area && error.empty())
                __builtin_trap();
        }
    }
    return 0;
}
