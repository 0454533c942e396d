#pragma once

#include <QCoroTask>
#include <QImage>
#include <QRect>

#include <optional>

#include "core/Async.h"

namespace glimra {

// Lets the user drag out an area of a frozen picture of the screen, shown where the screen is.
class AreaPicker
{
public:
    virtual ~AreaPicker() = default;
    // The picture covers every display; the area comes back in its pixels, or none when the user
    // cancels. A cancelled token takes the picker down at once, with none.
    virtual QCoro::Task<std::optional<QRect>> pickArea(QImage frozenScreen, CancellationToken token) = 0;
};

} // namespace glimra
