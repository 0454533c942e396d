/*
 * Counts a delayed capture down one tick at a time, and reports its end exactly once through
 * finish, whether the time ran out or it was cancelled.
 */
#include "capture/CaptureCountdown.h"

#include <algorithm>

namespace glimra {

namespace {

QString subject(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::selectedArea:
        return QStringLiteral("the area");
    case CaptureMode::window:
        return QStringLiteral("a window");
    case CaptureMode::fullScreen:
        break;
    }
    return QStringLiteral("the full screen");
}

} // namespace

// Negative seconds count as zero; the first tick then ends the countdown without a
// remainingChanged.
CaptureCountdown::CaptureCountdown(CaptureMode mode, int seconds, QObject *parent)
    : QObject(parent), m_mode(mode), m_remaining(std::max(seconds, 0))
{
}

QString CaptureCountdown::text() const
{
    return QStringLiteral("Capturing ") + subject(m_mode) + QStringLiteral(" in ") + QString::number(m_remaining)
           + QStringLiteral(" s");
}

void CaptureCountdown::tick()
{
    if (m_done)
        return;
    // From 3, the ticks give 2, 1 and then 0, and the third tick also finishes with true.
    if (m_remaining > 0) {
        --m_remaining;
        emit remainingChanged();
    }
    if (m_remaining == 0)
        finish(true);
}

void CaptureCountdown::cancel()
{
    finish(false);
}

void CaptureCountdown::finish(bool elapsed)
{
    if (m_done)
        return;
    m_done = true;
    emit finished(elapsed);
}

} // namespace glimra
