#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/PlatformWords.h"

namespace glimra {

// The platform words for views: `text: Words.showInFolder`.
class Words : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString shortcutNote READ shortcutNote CONSTANT)
    Q_PROPERTY(QString showInFolder READ showInFolder CONSTANT)
    Q_PROPERTY(QString credentialsNote READ credentialsNote CONSTANT)
    Q_PROPERTY(QString localDestinationSummary READ localDestinationSummary CONSTANT)
    Q_PROPERTY(QString staysOnYourComputer READ staysOnYourComputer CONSTANT)
    Q_PROPERTY(QString screenAccessStatus READ screenAccessStatus CONSTANT)

public:
    using QObject::QObject;

    QString shortcutNote() const { return words::shortcutNote(); }
    QString showInFolder() const { return words::showInFolder(); }
    QString credentialsNote() const { return words::credentialsNote(); }
    QString localDestinationSummary() const { return words::localDestinationSummary(); }
    QString staysOnYourComputer() const { return words::staysOnYourComputer(); }
    QString screenAccessStatus() const { return words::screenAccessStatus(); }
};

} // namespace glimra
