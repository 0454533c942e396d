/*
 * Exposes the destination defaults to QML as one read-only singleton named Defaults, so form
 * fields can show them as placeholder text. Each property is CONSTANT and returns the matching
 * DestinationDefaults value as a QString, so QML reads it once and never watches it for changes.
 */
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
    Q_PROPERTY(QString s3Region READ s3Region CONSTANT)
    Q_PROPERTY(QString s3KeyPrefix READ s3KeyPrefix CONSTANT)

public:
    using QObject::QObject;

    QString sftpPort() const { return DestinationDefaults::sftpPortText; }
    QString sftpRemotePath() const { return DestinationDefaults::sftpRemotePath; }
    QString localFolder() const { return DestinationDefaults::localFolderText; }
    QString s3Region() const { return DestinationDefaults::s3Region; }
    QString s3KeyPrefix() const { return DestinationDefaults::s3KeyPrefix; }
};

} // namespace glimra
