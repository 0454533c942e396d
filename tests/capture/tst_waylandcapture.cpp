// The Wayland capture service's answers to what a screenshot portal may say, with a stand-in
// portal on a bus of the test's own (the real portal is tested in tst_waylandsession).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "capture/WaylandCaptureService.h"
#include "capture/WaylandPermissionService.h"
#include "core/AppError.h"
#include "core/Logging.h"
#include "core/PlatformWords.h"
#include "platform/ScreenshotPortal.h"
#include "platform/WaylandScreenCopy.h"
#include "support/TestSupport.h"

using namespace glimra;

namespace {

// The bus name and object path the service addresses. init registers FakePortal under both on
// m_portalBus and cleanup releases them, which is how a test makes the portal vanish partway
// through.
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// How the stand-in portal answers a screenshot request.
struct PortalScript
{
    // response sends the Request's Response signal built from the fields below; error answers the
    // Screenshot call itself with a D-Bus error named errorName; silentThenGone hands back the
    // request handle, then drops the bus name without ever sending Response, so the caller must
    // notice the owner leaving.
    enum class Reply { response, error, silentThenGone } reply = Reply::response;
    // The code sent in Response. The rows read 0 as a picture, 1 as cancelled by the user, 2 as
    // refused, and any other value, such as 7, as an unknown answer.
    uint response = 0;
    QString uri;       // the "uri" result of a response 0, when not empty
    QString errorName; // Reply::error
};

// Answers calls made to the path it is registered at: any Properties.Get, and the Screenshot
// method as script says. Every other call is declined, so the bus reports an error to its caller.
class FakePortal : public QDBusVirtualObject
{
public:
    // Keeps its own handle on the connection so that, in the silentThenGone case, it can release
    // the portal name from inside a call.
    explicit FakePortal(QDBusConnection connection) : m_connection(std::move(connection)) {}

    // Set by each test before it captures. lastOptions holds the options map of the latest
    // Screenshot call and stays empty when none came, which screenCopyBeforeThePortal reads as the
    // portal not having been asked.
    PortalScript script;
    QVariantMap lastOptions;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Every property read gets the unsigned value 2, whatever property was named; wrapping it
        // in QDBusVariant makes the reply carry a variant, as Get returns.
        if (message.interface() == u"org.freedesktop.DBus.Properties" && message.member() == u"Get") {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(2)))));
            return true;
        }
        // Returning false leaves the message unhandled, so the bus answers it with an error.
        if (message.member() != u"Screenshot")
            return false;
        // Screenshot's arguments are the parent window and the options map. The options are
        // recorded before any scripted outcome, so even error rows can check the "interactive"
        // option; a missing second argument gives an empty map.
        lastOptions = qdbus_cast<QVariantMap>(message.arguments().value(1));
        if (script.reply == PortalScript::Reply::error) {
            connection.send(message.createErrorReply(script.errorName, QStringLiteral("stand-in portal says no")));
            return true;
        }
        // The request path follows the portal's naming: the caller's unique name without its
        // leading colon and with dots turned to underscores, then the handle_token option. A
        // caller ":1.42" with token "abc" gets the path ending in "/request/1_42/abc".
        const QString sender = message.service().mid(1).replace(u'.', u'_');
        const QString handle = kPortalPath + QStringLiteral("/request/") + sender + u'/'
                               + lastOptions.value(QStringLiteral("handle_token")).toString();
        // The handle goes back as the call's reply before any signal, so the caller knows the path
        // before a Response on it arrives.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (script.reply == PortalScript::Reply::silentThenGone) {
            // Releasing the name makes the portal's owner leave the bus right after the reply,
            // with no Response; the matching row expects "stopped before it answered".
            m_connection.unregisterService(kPortal);
            return true;
        }
        // The Response is a signal from the request's own path on the Request interface, carrying
        // the code and a results map.
        QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        QVariantMap results;
        // With no uri scripted the results stay empty, which the "no uri" row uses to send a
        // success that names no file.
        if (!script.uri.isEmpty())
            results.insert(QStringLiteral("uri"), script.uri);
        // script.response is a uint, so the signal's first argument keeps the unsigned type a
        // portal sends.
        response.setArguments({script.response, results});
        connection.send(response);
        return true;
    }
    // No introspection data is offered; calls are dispatched on interface and member alone.
    QString introspect(const QString &) const override { return {}; }

private:
    QDBusConnection m_connection;
};

// One 64 by 48 display that is always chosen. hidden counts calls to hideApplication, which the
// tests expect to be exactly one per capture, whatever its outcome.
class OneDisplay : public CapturePlatform
{
public:
    QList<DisplayInfo> displays() override { return {{QStringLiteral("one"), QRectF(0, 0, 64, 48)}}; }
    QCoro::Task<std::optional<int>> chooseDisplay(QList<DisplayInfo>) override { co_return 0; }
    void bringMainWindowToFront() override {}
    QCoro::Task<HiddenWindows> hideApplication(std::chrono::milliseconds, CancellationToken) override
    {
        ++hidden;
        co_return {};
    }
    bool mayRecordScreen() override { return false; }
    int hidden = 0;
};

// The compositor's screen copy, scripted.
class ScriptedScreenCopy : public WaylandScreenCopy
{
public:
    // answer is returned unchanged by every copyScreen, and isOffered derives from it: only a
    // notOffered outcome makes the copy unavailable.
    Picture answer;
    int copies = 0;

    QCoro::Task<bool> isOffered() override { co_return answer.outcome != Picture::Outcome::notOffered; }
    QCoro::Task<Picture> copyScreen() override
    {
        ++copies;
        co_return answer;
    }
};

// The user's area, chosen in advance.
class ChosenArea : public AreaPicker
{
public:
    explicit ChosenArea(QRect area) : m_area(area) {}
    // Returns the area given at construction, ignoring the picture and the token. When the service
    // passes a fileArea mapping, shown records what the mapping makes of the area, otherwise the
    // area itself.
    QCoro::Task<std::optional<QRect>> pickArea(QImage, CancellationToken, FileArea fileArea) override
    {
        shown = fileArea ? fileArea(m_area) : m_area;
        co_return m_area;
    }
    // What the picker's label showed for the area.
    QRect shown;

private:
    QRect m_area;
};

// What a row expects of a capture: a picture, AppError::cancelled, a refusal that needs the system
// settings, or a captureFailed whose detail holds the row's text.
enum class Expect { image, cancelled, refused, failed };

} // namespace

// Registering these types lets them serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(PortalScript::Reply)
Q_DECLARE_METATYPE(Expect)
Q_DECLARE_METATYPE(WaylandScreenCopy::Picture::Outcome)

class WaylandCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void portalAnswers_data();
    void portalAnswers();
    void portalFileOfAnotherUserIsLeftAlone();
    void noPortalMeansNoPermission();
    void permissionRequestIsAScreenshot();
    void screenCopyBeforeThePortal_data();
    void screenCopyBeforeThePortal();
    void areaInTheOwnPixelsOfItsOutput_data();
    void areaInTheOwnPixelsOfItsOutput();

private:
    QString writePicture(const QString &name);
    WaylandCaptureService::Parts parts();

    // m_dir and m_defaults live as long as the test object, so every row writes into the same
    // folder; rows remove the captured files themselves.
    QTemporaryDir m_dir;
    test::TemporaryDefaults m_defaults;
    // Made unconnected here and replaced in initTestCase by a named connection.
    QDBusConnection m_portalBus{QString()};
    // Recreated in init and destroyed in cleanup, so each test starts with a default script and no
    // recorded options.
    std::unique_ptr<FakePortal> m_portal;
    std::shared_ptr<OneDisplay> m_platform;
};

void WaylandCaptureTest::initTestCase()
{
    words::displayServer() = DisplayServer::wayland;
    // A connection of its own to the session bus, under its own unique name, on which the portal
    // name and object are registered; without a session bus every test stops here.
    m_portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in-portal"));
    QVERIFY2(m_portalBus.isConnected(), "no session bus");
}

void WaylandCaptureTest::init()
{
    // The object is registered before the name is taken, so whenever the name has an owner the
    // path answers. A fresh OneDisplay resets the hidden count.
    m_portal = std::make_unique<FakePortal>(m_portalBus);
    QVERIFY(m_portalBus.registerVirtualObject(kPortalPath, m_portal.get()));
    QVERIFY(m_portalBus.registerService(kPortal));
    m_platform = std::make_shared<OneDisplay>();
}

void WaylandCaptureTest::cleanup()
{
    // The name is released and the path unregistered before the object is deleted, so the
    // connection never keeps a pointer to a deleted FakePortal. Calling this inside a test takes
    // the portal off the bus.
    m_portalBus.unregisterService(kPortal);
    m_portalBus.unregisterObject(kPortalPath);
    m_portal.reset();
}

QString WaylandCaptureTest::writePicture(const QString &name)
{
    // The picture matches OneDisplay's 64 by 48 display and is one flat colour, so a capture is
    // recognised by its size and a single pixel.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    const QString path = m_dir.filePath(name);
    // An empty path when the save fails.
    return picture.save(path, "PNG") ? path : QString();
}

WaylandCaptureService::Parts WaylandCaptureTest::parts()
{
    // Each call makes a new ScreenshotPortal and shares the test's OneDisplay; no screen copy is
    // set, so a service built from these goes straight to the portal.
    WaylandCaptureService::Parts parts;
    parts.platform = m_platform;
    parts.portal = std::make_shared<ScreenshotPortal>();
    return parts;
}

void WaylandCaptureTest::portalAnswers_data()
{
    QTest::addColumn<PortalScript::Reply>("reply");
    QTest::addColumn<uint>("response");
    // Holds either a word portalAnswers turns into a file URI (picture, link, missing, text) or a
    // URI sent as it stands, such as the https one.
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<QString>("detail"); // failed: a part of the error's text

    using R = PortalScript::Reply;
    QTest::newRow("picture") << R::response << 0u << "picture" << QString() << Expect::image << QString();
    QTest::newRow("user cancelled") << R::response << 1u << QString() << QString() << Expect::cancelled << QString();
    QTest::newRow("refused") << R::response << 2u << QString() << QString() << Expect::refused << QString();
    QTest::newRow("not allowed error") << R::error << 0u << QString() << "org.freedesktop.portal.Error.NotAllowed"
                                       << Expect::refused << QString();
    QTest::newRow("unknown answer") << R::response << 7u << QString() << QString() << Expect::failed
                                    << "unknown answer (7)";
    QTest::newRow("no uri") << R::response << 0u << QString() << QString() << Expect::failed << "without a file";
    QTest::newRow("uri not a file") << R::response << 0u << "https://example.test/x.png" << QString()
                                    << Expect::failed << "without a file";
    QTest::newRow("file missing") << R::response << 0u << "missing" << QString() << Expect::failed << "cannot be read";
    // A symbolic link to a real picture, which must not be taken as the screenshot.
    QTest::newRow("planted link") << R::response << 0u << "link" << QString() << Expect::failed << "cannot be read";
    QTest::newRow("not a picture") << R::response << 0u << "text" << QString() << Expect::failed << "cannot be read";
    QTest::newRow("portal failed") << R::error << 0u << QString() << "org.freedesktop.DBus.Error.Failed"
                                   << Expect::failed << "stand-in portal says no";
    QTest::newRow("portal gone mid-request") << R::silentThenGone << 0u << QString() << QString() << Expect::failed
                                             << "stopped before it answered";
}

void WaylandCaptureTest::portalAnswers()
{
    QFETCH(PortalScript::Reply, reply);
    QFETCH(uint, response);
    QFETCH(QString, uri);
    QFETCH(QString, errorName);
    QFETCH(Expect, expect);
    QFETCH(QString, detail);

    QString file;
    // Both words write a real picture; for link a symbolic link is made to it and its path sent,
    // so the file checked afterwards is the link.
    if (uri == u"picture" || uri == u"link") {
        file = writePicture(QStringLiteral("out.png"));
        if (uri == u"link") {
            const QString link = m_dir.filePath(QStringLiteral("link.png"));
            QVERIFY(QFile::link(file, link));
            file = link;
        }
        uri = QUrl::fromLocalFile(file).toString();
    } else if (uri == u"missing") {
        // The URI of a file that is never written.
        uri = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.png"))).toString();
    } else if (uri == u"text") {
        file = m_dir.filePath(QStringLiteral("out.txt"));
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
        text.close();
        uri = QUrl::fromLocalFile(file).toString();
    }
    // The script must be in place before capture, since the Screenshot call is answered as it
    // arrives.
    m_portal->script = PortalScript{reply, response, uri, errorName};

    WaylandCaptureService service(m_defaults.store(), parts());
    try {
        // A failure comes out of the wait as an AppError and lands in the catch; reaching the next
        // line means a picture was delivered.
        const QUrl captured = test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken()));
        QCOMPARE(expect, Expect::image);
        const QImage image(captured.toLocalFile());
        QCOMPARE(image.size(), QSize(64, 48));
        QCOMPARE(image.pixel(10, 10), QColor(Qt::darkMagenta).rgb());
        // The picture is read from the URL the service returns, and the file the portal named must
        // no longer exist.
        QVERIFY2(!QFile::exists(file), "the portal's file was left where any user may read it");
        // Removed so later rows do not find it.
        QFile::remove(captured.toLocalFile());
    } catch (const AppError &error) {
        switch (expect) {
        case Expect::image: QFAIL(qPrintable(error.debugDescription())); break;
        case Expect::cancelled: QCOMPARE(error, AppError::cancelled()); break;
        case Expect::refused:
            // A response of 2 and a NotAllowed error reply both end here.
            QCOMPARE(error, AppError::permissionDenied(PermissionState::requiresSystemSettings));
            QVERIFY(error.userMessage().contains(QStringLiteral("screenshot portal")));
            break;
        case Expect::failed:
            QCOMPARE(error.kind(), AppError::Case::captureFailed);
            QVERIFY2(error.detail().contains(detail), qPrintable(error.detail()));
            break;
        }
    }
    // Checked for every row, failures included: each row's Screenshot call arrives with
    // interactive false, and the application is hidden exactly once.
    QCOMPARE(m_portal->lastOptions.value(QStringLiteral("interactive")).toBool(), false);
    QCOMPARE(m_platform->hidden, 1);
}

void WaylandCaptureTest::portalFileOfAnotherUserIsLeftAlone()
{
    // Giving a file to another user needs root, so the test only runs as root.
    if (::getuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString file = writePicture(QStringLiteral("planted.png"));
    // The picture the test wrote is handed to a user and group other than the test's own.
    QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    m_portal->script = PortalScript{PortalScript::Reply::response, 0, QUrl::fromLocalFile(file).toString(), {}};
    WaylandCaptureService service(m_defaults.store(), parts());
    try {
        test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken()));
        QFAIL("a file of another user was taken as the screenshot");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::captureFailed);
        QVERIFY2(error.detail().contains(QStringLiteral("not a file of this user")), qPrintable(error.detail()));
    }
    // The service refuses the file and leaves it where it was.
    QVERIFY2(QFile::exists(file), "another user's file was removed");
}

void WaylandCaptureTest::noPortalMeansNoPermission()
{
    // Takes the portal off the bus before the service is made.
    cleanup();
    WaylandCaptureService service(m_defaults.store(), parts());
    // With no portal the permission reads notDetermined rather than a refusal, and a capture fails
    // with a detail naming xdg-desktop-portal.
    QCOMPARE(test::waitFor(service.checkPermission()), PermissionState::notDetermined);
    try {
        test::waitFor(service.capture(CaptureMode::fullScreen, CancellationToken()));
        QFAIL("a capture succeeded without a portal");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Case::captureFailed);
        QVERIFY2(error.detail().contains(QStringLiteral("xdg-desktop-portal")), qPrintable(error.detail()));
    }
}

void WaylandCaptureTest::permissionRequestIsAScreenshot()
{
    // The permission service works through its own ScreenshotPortal, and asking for permission
    // takes a screenshot through it.
    WaylandPermissionService permission(m_defaults.store(), std::make_shared<ScreenshotPortal>());
    // The portal present and nothing asked yet: the check says granted.
    QCOMPARE(test::waitFor(permission.checkScreenRecording()), PermissionState::granted);

    m_portal->script = PortalScript{PortalScript::Reply::response, 2, {}, {}};
    // A response of 2 becomes requiresSystemSettings; the next request, answered with a picture,
    // grants, and that picture, taken only to ask, is removed.
    QCOMPARE(test::waitFor(permission.requestScreenRecording()), PermissionState::requiresSystemSettings);

    const QString file = writePicture(QStringLiteral("asked.png"));
    m_portal->script = PortalScript{PortalScript::Reply::response, 0, QUrl::fromLocalFile(file).toString(), {}};
    QCOMPARE(test::waitFor(permission.requestScreenRecording()), PermissionState::granted);
    QVERIFY2(!QFile::exists(file), "the picture taken to ask was left behind");

    cleanup();
    // Asked before, no portal now.
    QCOMPARE(test::waitFor(permission.checkScreenRecording()), PermissionState::requiresSystemSettings);
}


// mode is stored as an int and cast back in the test. A full-screen capture uses the compositor's
// copy when offered and fails, without asking the portal, when the copy fails; only a copy not
// offered falls back to the portal. A window goes to the portal even with the copy offered, since
// the test sets portalPicksWindows.
void WaylandCaptureTest::screenCopyBeforeThePortal_data()
{
    using Outcome = WaylandScreenCopy::Picture::Outcome;
    QTest::addColumn<int>("mode");
    QTest::addColumn<Outcome>("copy");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<bool>("portalAsked");
    QTest::newRow("copied by the compositor") << int(CaptureMode::fullScreen) << Outcome::copied << Expect::image << false;
    QTest::newRow("not offered: the portal") << int(CaptureMode::fullScreen) << Outcome::notOffered << Expect::image
                                             << true;
    QTest::newRow("copy failed") << int(CaptureMode::fullScreen) << Outcome::failed << Expect::failed << false;
    QTest::newRow("a window: the portal's dialog") << int(CaptureMode::window) << Outcome::copied << Expect::image
                                                   << true;
}

// The desktop has output A at logical (0,0,100,50) with a 100 by 50 picture, scale 1, and B at
// (100,0,100,50) with a 200 by 100 picture, scale 2. The desktop picture is 400 by 100: A enlarged
// into its left half, B into its right.
void WaylandCaptureTest::areaInTheOwnPixelsOfItsOutput_data()
{
    QTest::addColumn<QRect>("area");  // in the desktop's picture, at scale 2
    QTest::addColumn<int>("output");  // whose own pixels; -1: the picture's
    QTest::addColumn<QRect>("expected");
    // A at 1 left of B at 2: the picture is drawn at 2, A enlarged in it.
    QTest::newRow("on the output at 1") << QRect(20, 10, 80, 40) << 0 << QRect(10, 5, 40, 20);
    // Halving (21,11,79,39) gives x from 10.5 to 50 and y from 5.5 to 25; the edges widen to whole
    // pixels, so the result is (10,5,40,20), the same as the even area.
    QTest::newRow("on the output at 1, odd edges") << QRect(21, 11, 79, 39) << 0 << QRect(10, 5, 40, 20);
    // The whole left half is all of A, at A's own 100 by 50 pixels.
    QTest::newRow("its whole") << QRect(0, 0, 200, 100) << 0 << QRect(0, 0, 100, 50);
    // B is drawn at its own scale, so only its origin moves: x 220 less B's 200 in the desktop
    // picture gives 20, and the size stays 100 by 60.
    QTest::newRow("on the output at 2") << QRect(220, 20, 100, 60) << 1 << QRect(20, 20, 100, 60);
    // x from 180 to 220 crosses the boundary at 200, so no single output holds the area and it is
    // cut from the desktop picture as it stands.
    QTest::newRow("across both") << QRect(180, 0, 40, 20) << -1 << QRect(180, 0, 40, 20);
}

// An area on one output of a desktop at two scales is that output's own pixels, not the
// desktop's picture enlarged to the finer scale.
void WaylandCaptureTest::areaInTheOwnPixelsOfItsOutput()
{
    QFETCH(QRect, area);
    QFETCH(int, output);
    QFETCH(QRect, expected);
    // Each pixel's red and green are its x and y and its blue the salt, so a wrong offset, scale
    // or output shows up as different colours in the comparison.
    const auto pattern = [](QSize size, int salt) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb(x, y, salt));
        return image;
    };
    auto screenCopy = std::make_shared<ScriptedScreenCopy>();
    screenCopy->answer.outcome = WaylandScreenCopy::Picture::Outcome::copied;
    const QList<WaylandScreenCopy::Picture::Output> outputs{{QRect(0, 0, 100, 50), pattern(QSize(100, 50), 10)},
                                                            {QRect(100, 0, 100, 50), pattern(QSize(200, 100), 20)}};
    screenCopy->answer.outputs = outputs;
    // Each output is scaled into its half, so A's pixels are doubled in the desktop picture while
    // B's are copied one to one.
    QImage desktop(400, 100, QImage::Format_RGB32);
    {
        QPainter painter(&desktop);
        painter.drawImage(QRect(0, 0, 200, 100), outputs[0].image);
        painter.drawImage(QRect(200, 0, 200, 100), outputs[1].image);
    }
    screenCopy->answer.image = desktop;
    WaylandCaptureService::Parts withCopy = parts();
    withCopy.screenCopy = screenCopy;
    const auto picker = std::make_shared<ChosenArea>(area);
    withCopy.picker = picker;
    WaylandCaptureService service(m_defaults.store(), withCopy);
    // The picker chooses the area; the service has the copy's outputs and desktop picture and
    // writes the file from them.
    const QUrl captured = test::waitFor(service.capture(CaptureMode::selectedArea, CancellationToken()));
    const QImage image = QImage(captured.toLocalFile()).convertToFormat(QImage::Format_RGB32);
    QFile::remove(captured.toLocalFile());
    // An output of -1 means the expected pixels come from the desktop picture.
    const QImage source = output < 0 ? desktop : outputs[output].image;
    // The file must equal the source cut at expected, pixel for pixel, not a rescaled
    // approximation.
    QCOMPARE(image, source.copy(expected));
    // The picker's label said what the file holds: its size, and where on its output.
    QCOMPARE(picker->shown, expected);
}

void WaylandCaptureTest::screenCopyBeforeThePortal()
{
    QFETCH(int, mode);
    QFETCH(WaylandScreenCopy::Picture::Outcome, copy);
    QFETCH(Expect, expect);
    QFETCH(bool, portalAsked);
    auto screenCopy = std::make_shared<ScriptedScreenCopy>();
    // The scripted copy answers with the row's outcome; the picture and detail below matter only
    // to outcomes that read them.
    screenCopy->answer.outcome = copy;
    // Every pixel its own: a picture re-encoded wrongly shows.
    QImage screen(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x)
            screen.setPixel(x, y, qRgb(x ^ y, (x * 4) & 0xff, 128 + y));
    }
    screenCopy->answer.image = screen;
    // The text a failed copy must bring both into the AppError and into the log line checked
    // below.
    screenCopy->answer.detail = QStringLiteral("The compositor could not copy the screen");
    // The portal is always ready with a flat picture, so a row that reaches it succeeds, and one
    // pixel tells its picture from the compositor's patterned one.
    const QString file = writePicture(QStringLiteral("out.png"));
    m_portal->script = PortalScript{PortalScript::Reply::response, 0, QUrl::fromLocalFile(file).toString(), {}};

    WaylandCaptureService::Parts withCopy = parts();
    withCopy.screenCopy = screenCopy;
    // Window captures then go to the portal's dialog rather than the compositor's copy.
    withCopy.portalPicksWindows = true;
    WaylandCaptureService service(m_defaults.store(), withCopy);
    // Collects log lines while it lives, for the failure branch's check.
    logging::LogCapture logs;
    try {
        const QUrl captured = test::waitFor(service.capture(CaptureMode(mode), CancellationToken()));
        QCOMPARE(expect, Expect::image);
        const QImage image = QImage(captured.toLocalFile()).convertToFormat(QImage::Format_RGB32);
        QFile::remove(captured.toLocalFile());
        // The portal's picture is one colour.
        if (portalAsked)
            QCOMPARE(image.pixel(10, 10), QColor(Qt::darkMagenta).rgb());
        else
            QCOMPARE(image, screen);
    } catch (const AppError &error) {
        QCOMPARE(expect, Expect::failed);
        QCOMPARE(error, AppError::captureFailed(QStringLiteral("The compositor could not copy the screen")));
        QVERIFY(logs.contains(QStringLiteral(
            "com.glimra.app.capture error Screen copy failed: The compositor could not copy the screen")));
    }
    // lastOptions is filled only by a Screenshot call, so an empty map means the portal was never
    // asked.
    QCOMPARE(!m_portal->lastOptions.isEmpty(), portalAsked);
    QCOMPARE(m_platform->hidden, 1);
    // Where the compositor copies its screen for us, the screen is ours to read, portal or not.
    cleanup();
    // After cleanup the portal is gone, so a granted check can only come from the compositor's
    // copy being offered.
    QCOMPARE(test::waitFor(service.checkPermission()) == PermissionState::granted,
             copy != WaylandScreenCopy::Picture::Outcome::notOffered);
}

QTEST_GUILESS_MAIN(WaylandCaptureTest)
#include "tst_waylandcapture.moc"
