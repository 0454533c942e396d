/*
 * Provides rectangle arithmetic on half-open spans, picks a monitor for a point or a rectangle,
 * places on-screen helpers within one monitor, reads the per-monitor scale setting, and splits
 * areas into rectangles that do not overlap. monitorOf falls back to monitorAt. Both placement
 * functions choose a monitor through these two, then keep their result on it with clampInto.
 * disjointUnion and subtracted each return lists of rectangles that do not overlap.
 */
#include "Geometry.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace screencapture {

Rect Rect::intersected(const Rect &other) const
{
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    // When the rectangles do not overlap, the width or height is zero, while x and y still take
    // the larger of the two origins.
    const int r = std::min(right(), other.right());
    const int b = std::min(bottom(), other.bottom());
    return {left, top, std::max(0, r - left), std::max(0, b - top)};
}

Rect Rect::united(const Rect &other) const
{
    // Returning the other side unchanged keeps an empty rectangle's position from stretching the
    // box.
    if (empty())
        return other;
    if (other.empty())
        return *this;
    const int left = std::min(x, other.x);
    const int top = std::min(y, other.y);
    return {left, top, std::max(right(), other.right()) - left, std::max(bottom(), other.bottom()) - top};
}

Rect Rect::adjusted(int left, int top, int r, int b) const
{
    return {x + left, y + top, width - left + r, height - top + b};
}

namespace {

int64_t distanceSquared(const Rect &rect, int x, int y)
{
    // On each axis the distance is zero when the point lies within the columns or rows. Past the
    // far edge it is counted from the last pixel, right() - 1, so a point just past that edge is 1
    // away.
    const int64_t dx = x < rect.x ? rect.x - x : (x >= rect.right() ? x - rect.right() + 1 : 0);
    const int64_t dy = y < rect.y ? rect.y - y : (y >= rect.bottom() ? y - rect.bottom() + 1 : 0);
    return dx * dx + dy * dy;
}

// Places length units starting at preferred inside [low, high), or as near as the span allows.
int clampInto(int preferred, int length, int low, int high)
{
    // When length exceeds high - low, the result is low: the start stays on the span even though
    // the end does not. Example: preferred 1850, length 120, span 0..1920 gives 1800.
    return std::max(low, std::min(preferred, high - length));
}

} // namespace

double monitorScaleSetting(std::string_view setting, std::string_view name, size_t index)
{
    // The loop runs at least once, so an empty setting still reaches the checks. Entries are
    // counted from 0, and a named entry matches only by its name, never by position. Example:
    // "HDMI-1=1.5;DP-2=2" with name DP-2 gives 2; "1.25;2" with index 1 gives 2.
    for (size_t position = 0; !setting.empty() || position == 0; ++position) {
        const size_t end = std::min(setting.find(';'), setting.size());
        const std::string_view entry = setting.substr(0, end);
        setting.remove_prefix(std::min(end + 1, setting.size()));
        const size_t equals = entry.find('=');
        const bool named = equals != std::string_view::npos;
        if (named ? entry.substr(0, equals) != name : position != index)
            continue;
        // The first matching entry decides: a bad number there yields 1 without looking at later
        // entries.
        const std::string number(entry.substr(named ? equals + 1 : 0));
        char *stop = nullptr;
        const double factor = std::strtod(number.c_str(), &stop);
        // The whole text after the equals sign must be the number, so "2x" or an empty value falls
        // back to 1.
        const bool whole = !number.empty() && *stop == '\0';
        return whole && factor > 0 && factor <= kMaxScaleSetting ? factor : 1.0;
    }
    return 1.0;
}

const Monitor &monitorAt(const std::vector<Monitor> &monitors, int x, int y)
{
    const Monitor *best = &monitors.front();
    int64_t bestDistance = INT64_MAX;
    for (const Monitor &monitor : monitors) {
        const int64_t distance = distanceSquared(monitor.geometry, x, y);
        // The strict comparison keeps the earliest monitor on ties. A point inside a monitor has
        // distance 0.
        if (distance < bestDistance) {
            best = &monitor;
            bestDistance = distance;
        }
    }
    return *best;
}

const Monitor &monitorOf(const std::vector<Monitor> &monitors, const Rect &rect)
{
    const Monitor *best = nullptr;
    int64_t bestArea = 0;
    for (const Monitor &monitor : monitors) {
        const Rect shared = monitor.geometry.intersected(rect);
        const int64_t area = int64_t(shared.width) * shared.height;
        // Only a positive overlap counts, and ties go to the earliest monitor. When nothing
        // overlaps, the centre point picks the nearest monitor.
        if (area > bestArea) {
            best = &monitor;
            bestArea = area;
        }
    }
    return best ? *best : monitorAt(monitors, rect.x + rect.width / 2, rect.y + rect.height / 2);
}

Rect labelPlacement(const std::vector<Monitor> &monitors, const Rect &selection, int width, int height, int gap)
{
    const Rect area = monitorOf(monitors, selection).geometry;
    const int x = clampInto(selection.x, width, area.x, area.right());
    const int below = selection.bottom() + gap;
    // Example on a 0,0,1920,1080 monitor with a 120x20 label and gap 4: the selection
    // 100,1020,200,50 ends at 1070. A label below would end at 1094 and not fit, so the label goes
    // above, starting at 996.
    if (below + height <= area.bottom())
        return {x, below, width, height};
    const int above = selection.y - gap - height;
    if (above >= area.y)
        return {x, above, width, height};
    // When neither side fits, the label goes gap pixels inside the visible top of the selection,
    // clamped to the monitor.
    return {x, clampInto(std::max(selection.y, area.y) + gap, height, area.y, area.bottom()), width, height};
}

Rect magnifierPlacement(const std::vector<Monitor> &monitors, int pointerX, int pointerY, int width, int height,
                        int gap)
{
    const Rect area = monitorAt(monitors, pointerX, pointerY).geometry;
    // The +1 starts the magnifier past the pointer's own pixel. Example: a pointer at 1900 on a
    // 1920-wide monitor, with width 200 and gap 8: 1909 + 200 runs past the edge, so x flips to
    // 1692.
    const int right = pointerX + 1 + gap;
    const int below = pointerY + 1 + gap;
    const int x = right + width <= area.right() ? right : pointerX - gap - width;
    const int y = below + height <= area.bottom() ? below : pointerY - gap - height;
    return {clampInto(x, width, area.x, area.right()), clampInto(y, height, area.y, area.bottom()), width, height};
}

std::vector<Rect> disjointUnion(const std::vector<Rect> &rects)
{
    // Every top and bottom becomes a band edge. So any rectangle that overlaps a band covers it
    // from top to bottom, which the span test below relies on.
    std::vector<int> edges;
    for (const Rect &rect : rects) {
        if (!rect.empty()) {
            edges.push_back(rect.y);
            edges.push_back(rect.bottom());
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    std::vector<Rect> result;
    std::vector<std::pair<int, int>> previous; // the last band's spans, to grow its rectangles downwards
    size_t previousFirst = 0;
    for (size_t band = 0; band + 1 < edges.size(); ++band) {
        const int top = edges[band];
        const int bottom = edges[band + 1];
        std::vector<std::pair<int, int>> spans;
        for (const Rect &rect : rects) {
            if (!rect.empty() && rect.y <= top && rect.bottom() >= bottom)
                spans.emplace_back(rect.x, rect.right());
        }
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto &span : spans) {
            // Spans that touch are merged as well as those that overlap, so neighbours become one
            // rectangle.
            if (!merged.empty() && span.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        }
        // A band whose spans equal the last band's grows those rectangles instead of adding new
        // ones. A band with no spans leaves previous empty, so the band after a gap always starts
        // new rectangles. Example: 0,0,10,10 and 5,5,10,10 give 0,0,10,5, then 0,5,15,5, then
        // 5,10,10,5.
        const bool continues = !merged.empty() && merged == previous && result.size() >= previousFirst + merged.size()
                               && result[previousFirst].bottom() == top;
        if (continues) {
            for (size_t i = 0; i < merged.size(); ++i)
                result[previousFirst + i].height = bottom - result[previousFirst + i].y;
        } else {
            previousFirst = result.size();
            for (const auto &span : merged)
                result.push_back({span.first, top, span.second - span.first, bottom - top});
        }
        previous = std::move(merged);
    }
    return result;
}

std::vector<Rect> subtracted(const Rect &a, const Rect &b)
{
    const Rect inner = a.intersected(b);
    if (inner.empty())
        return a.empty() ? std::vector<Rect>{} : std::vector<Rect>{a};
    std::vector<Rect> parts;
    // These are full-width strips above and below the overlap, then the pieces left and right of
    // it within its rows. Example: a = 0,0,10,10 minus b = 2,3,4,4 gives 0,0,10,3; 0,7,10,3;
    // 0,3,2,4; 6,3,4,4.
    const Rect candidates[] = {
        {a.x, a.y, a.width, inner.y - a.y},
        {a.x, inner.bottom(), a.width, a.bottom() - inner.bottom()},
        {a.x, inner.y, inner.x - a.x, inner.height},
        {inner.right(), inner.y, a.right() - inner.right(), inner.height},
    };
    for (const Rect &part : candidates) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

} // namespace screencapture
