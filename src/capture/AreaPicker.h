#pragma once

#include <QCoroTask>
#include <QImage>
#include <QRect>

#include <functional>
#include <optional>

#include "core/Async.h"

namespace glimra {

// Lets the user drag out an area of a frozen picture of the screen, shown where the screen is.
class AreaPicker
{
public:
    virtual ~AreaPicker() = default;
    // Where an area of the picture lies in the file it becomes (an output's own pixels where the
    // picture enlarged them); what the size label and the magnifier's position show.
    using FileArea = std::function<QRect(const QRect &)>;

    // The picture covers every display; the area comes back in its pixels, or none when the user
    // cancels. A cancelled token takes the picker down at once, with none. Without a fileArea the
    // file holds the picture's own pixels.
    virtual QCoro::Task<std::optional<QRect>> pickArea(QImage frozenScreen, CancellationToken token, FileArea fileArea = {}) = 0;
};

} // namespace glimra
