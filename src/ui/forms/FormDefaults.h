#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/DestinationDefaults.h"

namespace glimra {

// The destination defaults for the forms' placeholders: `placeholder: Defaults.sftpPort`.
class FormDefaults : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Defaults)
    QML_SINGLETON
    Q_PROPERTY(QString sftpPort READ sftpPort CONSTANT)
    Q_PROPERTY(QString sftpRemotePath READ sftpRemotePath CONSTANT)
    Q_PROPERTY(QString localFolder READ localFolder CONSTANT)

public:
    using QObject::QObject;

    QString sftpPort() const { return DestinationDefaults::sftpPortText; }
    QString sftpRemotePath() const { return DestinationDefaults::sftpRemotePath; }
    QString localFolder() const { return DestinationDefaults::localFolderText; }
};

} // namespace glimra
