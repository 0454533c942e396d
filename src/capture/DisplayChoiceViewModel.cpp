/*
 * Holds the titles shown in the display choice and reports a single answer through finished. The
 * shared message texts come from DisplayChoice.
 */
#include "capture/DisplayChoiceViewModel.h"

#include "capture/DisplayChoice.h"

namespace glimra {

DisplayChoiceViewModel::DisplayChoiceViewModel(QStringList displayTitles, QObject *parent)
    : QObject(parent), m_titles(std::move(displayTitles))
{
}

QString DisplayChoiceViewModel::message() const
{
    return DisplayChoice::message;
}

QString DisplayChoiceViewModel::informativeText() const
{
    return DisplayChoice::informativeText;
}

void DisplayChoiceViewModel::choose(int index)
{
    // m_done lets only the first choice or cancel be emitted. An index outside the titles is
    // ignored and leaves the choice open.
    if (m_done || index < 0 || index >= m_titles.size())
        return;
    m_done = true;
    emit finished(index);
}

void DisplayChoiceViewModel::cancel()
{
    if (m_done)
        return;
    m_done = true;
    emit finished(-1);
}

} // namespace glimra
