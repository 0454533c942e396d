// Times a command from its start to the moment the clipboard holds a new image, as another
// program on the display sees it. Before each run the driver takes the clipboard itself (a text),
// so the image that follows is new. Prints "ms <milliseconds>" per run, "missed" for a run that
// gave no image within 20 s.
// Usage: clipboard-driver RUNS PAUSE_MS -- command [arguments...]
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    if (arguments.size() < 5 || separator != 3) {
        std::fprintf(stderr, "usage: clipboard-driver RUNS PAUSE_MS -- command [arguments...]\n");
        return 2;
    }
    const int runs = arguments[1].toInt();
    const int pauseMs = arguments[2].toInt();
    const QString program = arguments[4];
    const QStringList programArguments = arguments.mid(5);
    QClipboard *clipboard = QGuiApplication::clipboard();

    for (int run = 0; run < runs; ++run) {
        clipboard->setText(QStringLiteral("clipboard-driver ") + QString::number(run));
        if (!QTest::qWaitFor([&] { return clipboard->ownsClipboard(); }, 5000)) {
            std::fprintf(stderr, "clipboard-driver: could not take the clipboard\n");
            return 1;
        }
        // Woken by the change itself: a polling wait would add its sleep to the figure.
        QEventLoop wait;
        bool image = false;
        QObject::connect(clipboard, &QClipboard::changed, &wait, [&](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard || clipboard->ownsClipboard()
                || !clipboard->mimeData()->hasFormat(QStringLiteral("image/png")))
                return;
            image = true;
            wait.quit();
        });
        QTimer::singleShot(20000, &wait, &QEventLoop::quit);
        QProcess command;
        command.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        command.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        command.start(program, programArguments);
        wait.exec();
        const double ms = clock.nsecsElapsed() / 1e6;
        if (image)
            std::printf("ms %.1f\n", ms);
        else
            std::printf("missed\n");
        std::fflush(stdout);
        if (!QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, 20000)) {
            command.kill();
            command.waitForFinished();
        }
        QTest::qWait(pauseMs);
    }
    return 0;
}
