#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "core/DestinationDefaults.h"

namespace glimra {

class AppState;
class KeychainService;

// The page for a local folder: the typed or chosen folder, checked as the user goes and saved as
// the destination. Main thread.
class LocalDestinationStep : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the onboarding presenter")
    Q_PROPERTY(QString localSavePath READ localSavePath WRITE setLocalSavePath NOTIFY localSavePathChanged)
    // Empty while the folder is fine.
    Q_PROPERTY(QString localPathError READ localPathErrorText NOTIFY localPathErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY localSavePathChanged)
    // Where the folder chooser opens: the typed folder when it exists, else the home folder.
    Q_PROPERTY(QUrl chooserFolder READ chooserFolder NOTIFY localSavePathChanged)

public:
    LocalDestinationStep(AppState &appState, KeychainService &keychain, QObject *parent = nullptr);

    QString localSavePath() const { return m_localSavePath; }
    void setLocalSavePath(const QString &path);
    std::optional<QString> localPathError() const { return m_localPathError; }
    QString localPathErrorText() const { return m_localPathError.value_or(QString()); }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool canContinue() const;
    QUrl chooserFolder() const;

    void clearErrorMessage() { setErrorMessage(std::nullopt); }

    // The folder field lost focus: the typed text is checked without creating anything.
    Q_INVOKABLE void pathFieldLostFocus();
    // A folder confirmed in the folder picker.
    Q_INVOKABLE void applyChosenFolder(const QUrl &url);
    // The work of "Continue": the folder is created if missing, checked and saved. Whether to
    // move on.
    QCoro::Task<bool> save();

signals:
    void localSavePathChanged();
    void localPathErrorChanged();
    void errorMessageChanged();

private:
    void setLocalPathError(std::optional<QString> message);
    void setErrorMessage(std::optional<QString> message);

    AppState &m_appState;
    KeychainService &m_keychain;
    QString m_localSavePath = DestinationDefaults::localFolderText;
    std::optional<QString> m_localPathError;
    std::optional<QString> m_errorMessage;
};

} // namespace glimra
