/*
 * Joins an error's description with its detail, or with its user message when the detail is empty.
 */
#include "core/CaptureHistory.h"

namespace glimra {

QString errorSummary(const AppError &error)
{
    const QString detail = error.detail().isEmpty() ? error.userMessage() : error.detail();
    return error.errorDescription() + QStringLiteral(": ") + detail;
}

} // namespace glimra
