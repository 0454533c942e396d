#pragma once

#include <QCoroTask>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "shell/ShellAction.h"

namespace glimra {

// One Glimra per user session: the name com.glimra.app on the session bus, serving the standard
// org.freedesktop.Application interface at /com/glimra/app. A later start hands its request to
// the Glimra holding the name (forward); so does the desktop for the entry's actions.
class ApplicationBus : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static inline const QString serviceName = QStringLiteral("com.glimra.app");
    static inline const QString objectPath = QStringLiteral("/com/glimra/app");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");
    // The error an action refused by the program answers with; its message is for the user.
    static inline const QString refusedError = QStringLiteral("com.glimra.app.Error.Refused");

    // Carries out an action (a capture's delay in seconds, when given): the one-line reason of a
    // refusal, or none.
    using Handler = std::function<QCoro::Task<std::optional<QString>>(ShellAction, std::optional<int>)>;
    // Opens a local file (in the editor): the one-line reason of a refusal, or none.
    using OpenHandler = std::function<std::optional<QString>(const QString &path)>;

    enum class Claim { claimed, heldByAnother, noBus };

    // What the Glimra holding the name answered.
    struct Answer
    {
        bool reached = false;
        std::optional<QString> refusal;
        QString error; // why it could not be reached
    };

    explicit ApplicationBus(Handler handler, QObject *parent = nullptr);
    void setOpenHandler(OpenHandler handler) { m_openHandler = std::move(handler); }
    // Files opened with the platform data "import-uploader" set: custom-uploader files to review.
    void setImportHandler(OpenHandler handler) { m_importHandler = std::move(handler); }

    // Serves the interface, then takes the name unless another process holds it.
    Claim claim();
    // Hands the action to the Glimra holding the name and waits for its answer. A capture's
    // delay goes as the action's parameter (seconds, a uint32).
    static Answer forward(ShellAction action, std::optional<int> delaySeconds = std::nullopt);
    // Hands a file to open (Open with its file URL) to the Glimra holding the name.
    // With importUploader, a custom-uploader file for the settings to show for review.
    static Answer forwardOpen(const QString &path, bool importUploader = false);
    static inline const QString importUploaderKey = QStringLiteral("import-uploader");

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    // Local files open in the editor; without any the main window comes up.
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &actionName, const QVariantList &parameter,
                                     const QVariantMap &platformData);

private:
    QCoro::Task<> answer(QDBusMessage call, ShellAction action, std::optional<int> delaySeconds = std::nullopt);

    Handler m_handler;
    OpenHandler m_openHandler;
    OpenHandler m_importHandler;
};

} // namespace glimra
