#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace glimra {

// The display choice alert: one button per display, then "Cancel".
class DisplayChoiceViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the capture service")
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString informativeText READ informativeText CONSTANT)
    Q_PROPERTY(QStringList displayTitles READ displayTitles CONSTANT)

public:
    explicit DisplayChoiceViewModel(QStringList displayTitles, QObject *parent = nullptr);

    QString message() const;
    QString informativeText() const;
    QStringList displayTitles() const { return m_titles; }

    Q_INVOKABLE void choose(int index);
    Q_INVOKABLE void cancel();

signals:
    // The index of the chosen display, or -1 for "Cancel".
    void finished(int index);

private:
    QStringList m_titles;
    bool m_done = false;
};

} // namespace glimra
