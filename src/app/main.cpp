/*
 * Starts the program: installs the log handler, sets the application's name and version, and
 * answers --help and --version. It then builds the defaults, the state and a stub environment,
 * logs the start and returns without running an event loop.
 */
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include "app/AppState.h"
#include "app/Logging.h"
#include "app/Stubs.h"
#include "platform/DefaultsStore.h"
#include "shortcuts/UserDefaultsShortcutBindingsStore.h"

int main(int argc, char *argv[])
{
    // Installed before QCoreApplication exists, so messages from its setup also go through the
    // handler.
    glimra::logging::installMessageHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Glimra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLIMRA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Screenshots to a link in one key press."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    glimra::DefaultsStore defaults;
    glimra::AppState state(defaults);
    const auto environment = glimra::makeStubEnvironment(
        std::make_shared<glimra::UserDefaultsShortcutBindingsStore>(defaults));
    qCInfo(lcApp, "Glimra %s started onboardingComplete=%s", GLIMRA_VERSION,
           state.onboardingComplete() ? "true" : "false");
    return 0;
}
