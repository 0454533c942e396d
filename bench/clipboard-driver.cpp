// Times a command from its start to the moment the clipboard holds a new image (or, with --text,
// a new text such as a link), as another program on the display sees it. Before each run the
// driver takes the clipboard itself (a text), so what follows is new. Prints "ms <milliseconds>"
// per run, "missed" for a run that gave nothing within 20 s; with --window TITLE also
// "window <milliseconds>", the time until a window of that title is mapped on the screen. Each run
// begins with "start <milliseconds>", the monotonic clock at the command's start, which a program
// started with GLIMRA_LOG_CLOCK=1 also writes before its log lines.
// Usage: clipboard-driver RUNS PAUSE_MS [--text] [--window TITLE] -- command [arguments...]
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Tells when a window of a given title is mapped anywhere on the screen.
class MapWatch
{
public:
    explicit MapWatch(QByteArray title) : m_title(std::move(title))
    {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netName = atom("_NET_WM_NAME");
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~MapWatch() { xcb_disconnect(m_connection); }

    int fd() const { return xcb_get_file_descriptor(m_connection); }
    // Reads what came; true once such a window was mapped.
    bool mapped()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY
                && titled(reinterpret_cast<xcb_map_notify_event_t *>(event)->window))
                m_seen = true;
            std::free(event);
        }
        return m_seen;
    }
    void reset() { m_seen = false; }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return result;
    }
    bool titled(xcb_window_t window)
    {
        for (const xcb_atom_t property : {m_netName, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            const bool match = reply
                               && QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                             xcb_get_property_value_length(reply))
                                      == m_title;
            std::free(reply);
            if (match)
                return true;
        }
        return false;
    }

    QByteArray m_title;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netName = 0;
    bool m_seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    if (separator < 3 || separator + 1 >= arguments.size()) {
        std::fprintf(stderr, "usage: clipboard-driver RUNS PAUSE_MS [--text] [--window TITLE] -- command [arguments...]\n");
        return 2;
    }
    const int runs = arguments[1].toInt();
    const int pauseMs = arguments[2].toInt();
    const QStringList options = arguments.mid(3, separator - 3);
    const bool text = options.contains(QStringLiteral("--text"));
    const qsizetype windowOption = options.indexOf(QStringLiteral("--window"));
    std::unique_ptr<MapWatch> watch;
    if (windowOption >= 0 && windowOption + 1 < options.size())
        watch = std::make_unique<MapWatch>(options[windowOption + 1].toUtf8());
    const QString program = arguments[separator + 1];
    const QStringList programArguments = arguments.mid(separator + 2);
    QClipboard *clipboard = QGuiApplication::clipboard();

    for (int run = 0; run < runs; ++run) {
        clipboard->setText(QStringLiteral("clipboard-driver ") + QString::number(run));
        if (!QTest::qWaitFor([&] { return clipboard->ownsClipboard(); }, 5000)) {
            std::fprintf(stderr, "clipboard-driver: could not take the clipboard\n");
            return 1;
        }
        if (watch) {
            watch->mapped();
            watch->reset();
        }
        // Woken by the change itself: a polling wait would add its sleep to the figure.
        QEventLoop wait;
        bool arrived = false;
        double clipboardMs = 0;
        double windowMs = -1;
        QElapsedTimer clock;
        const auto finishedWhenDone = [&] {
            if (arrived && (!watch || windowMs >= 0))
                wait.quit();
        };
        QObject::connect(clipboard, &QClipboard::changed, &wait, [&](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard || clipboard->ownsClipboard() || arrived)
                return;
            const QMimeData *data = clipboard->mimeData();
            if (!(text ? data->hasText() : data->hasFormat(QStringLiteral("image/png"))))
                return;
            clipboardMs = clock.nsecsElapsed() / 1e6;
            arrived = true;
            finishedWhenDone();
        });
        std::unique_ptr<QSocketNotifier> notifier;
        if (watch) {
            notifier = std::make_unique<QSocketNotifier>(watch->fd(), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &wait, [&] {
                if (windowMs < 0 && watch->mapped()) {
                    windowMs = clock.nsecsElapsed() / 1e6;
                    finishedWhenDone();
                }
            });
        }
        QTimer::singleShot(20000, &wait, &QEventLoop::quit);
        QProcess command;
        command.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        command.setStandardOutputFile(QProcess::nullDevice());
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        clock.start();
        command.start(program, programArguments);
        std::printf("start %.3f\n", double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6);
        wait.exec();
        notifier.reset();
        if (arrived)
            std::printf("ms %.1f\n", clipboardMs);
        else
            std::printf("missed\n");
        if (watch && windowMs >= 0)
            std::printf("window %.1f\n", windowMs);
        if (arrived && text && run == runs - 1)
            std::printf("text %s\n", qUtf8Printable(clipboard->text()));
        std::fflush(stdout);
        if (!QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, 20000)) {
            command.kill();
            command.waitForFinished();
        }
        QTest::qWait(pauseMs);
    }
    return 0;
}
