/*
 * Drives the onboarding QML view in a real window on an X server over a fixture's presenter, and
 * checks the page, controls, focus and messages shown for each step. Each test gets a fresh
 * fixture and window from init, which open builds from an inline QML component taking the
 * presenter as a required property. Helpers search only the page that is current in the pages
 * item, wait for that item's busy flag to clear after a step change, and send mouse clicks at an
 * item's centre or one key click per character. cleanup drops the window before the fixture, so
 * the view never outlives the presenter it binds to.
 */
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "OnboardingFixture.h"
#include "ui/QmlModule.h"

using namespace glimra;

// The onboarding pages as a real window under the test X server, over the real services.
class OnboardingViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Skips every test off X11 or without the session bus, and registers the module once on the
    // engine that all tests share.
    void initTestCase();
    void init();
    void cleanup();
    void pageForEachStep_data();
    void pageForEachStep();
    void movesSlideRestoresDoNot();
    void keyboardStartsOnTheWayOn_data();
    void keyboardStartsOnTheWayOn();
    void destinationCardsByMouseAndKeyboard();
    void otherProtocolsKeepTheForm();
    void bucketFormTakesTyping();
    void passwordRevealKeepsTheText();
    void connectionTestShowsItsProgressAndResult();
    void leavingTheFolderFieldChecksIt();
    void screenshots();

private:
    // The named item on the page now shown (not one leaving).
    QQuickItem *item(const QString &name) const;
    // Found by object name anywhere under the window; both the busy flag and the current page are
    // read through this lookup.
    QQuickItem *pages() const { return m_window->findChild<QQuickItem *>(QStringLiteral("onboardingPages")); }
    // Replaces both the fixture and the window, so a test may call it again after init with a
    // fixture of its own.
    void open(std::unique_ptr<test::OnboardingFixture> fixture);
    void show(OnboardingStep step);
    void click(QQuickItem *target);
    void type(const QString &text);
    void grab(const QString &name);

    QQmlEngine m_engine;
    std::unique_ptr<test::OnboardingFixture> m_fixture;
    // Declared after the fixture, so on destruction the window goes first, while the presenter it
    // binds to still exists.
    std::unique_ptr<QQuickWindow> m_window;
};

void OnboardingViewTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    // The fixture's real services need the private session bus that the test command provides.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the private D-Bus session of the test command");
    // Must come before any component is built, or the inline "import Glimra" in open cannot
    // resolve.
    addGlimraModule(m_engine);
}

void OnboardingViewTest::init()
{
    open(std::make_unique<test::OnboardingFixture>());
}

void OnboardingViewTest::open(std::unique_ptr<test::OnboardingFixture> fixture)
{
    // The old view still binds to the old fixture's presenter, which the move on the next line
    // destroys, so the window goes first.
    m_window.reset();
    m_fixture = std::move(fixture);
    QQmlComponent component(&m_engine);
    component.setData(R"(
        import QtQuick
        import Glimra
        Window {
            id: window
            required property OnboardingPresenter presenter
            width: 720; height: 900
            OnboardingView { anchors.fill: parent; presenter: window.presenter }
        }
    )", QUrl());
    QVERIFY2(!component.isError(), qPrintable(component.errorString()));
    // The presenter is a required property and so must be given at creation; a failed creation or
    // a root that is not a window both yield null, which the next check reports.
    m_window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
        {{QStringLiteral("presenter"), QVariant::fromValue(&m_fixture->presenter())}})));
    QVERIFY2(m_window, qPrintable(component.errorString()));
    m_window->show();
    // Clicks and grabs only make sense once the window is mapped and drawn.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void OnboardingViewTest::cleanup()
{
    // Same order as in open: the view first, then the presenter it binds to.
    m_window.reset();
    m_fixture.reset();
}

// A depth-first search in child order from the current page; the first match wins, and null comes
// back when nothing matches or no page is current.
QQuickItem *OnboardingViewTest::item(const QString &name) const
{
    // Repeater's items are found among the visual children only.
    std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *parent) -> QQuickItem * {
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = find(child))
                return found;
        }
        return nullptr;
    };
    // Only the current item is searched, so a page still sliding out during a transition cannot
    // answer.
    auto *current = pages()->property("currentItem").value<QQuickItem *>();
    return current ? find(current) : nullptr;
}

void OnboardingViewTest::show(OnboardingStep step)
{
    // The step change starts a slide; QTRY polls until busy is false or its default timeout runs
    // out.
    m_fixture->goTo(step);
    QTRY_VERIFY(!pages()->property("busy").toBool());
}

void OnboardingViewTest::click(QQuickItem *target)
{
    QVERIFY(target);
    // Scene coordinates are window coordinates here; an item 100x40 at scene (20,300) is clicked
    // at (70,320).
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
}

void OnboardingViewTest::type(const QString &text)
{
    // Each character goes out as its Latin-1 key, so any text passed here must stay within
    // Latin-1.
    for (const QChar c : text)
        QTest::keyClick(m_window.get(), c.toLatin1());
}

void OnboardingViewTest::grab(const QString &name)
{
    // GLIMRA_TEST_ARTIFACTS when it is set, else the temporary folder; mkpath creates the folder
    // if it is missing.
    const QDir folder(qEnvironmentVariable("GLIMRA_TEST_ARTIFACTS", QDir::tempPath()));
    folder.mkpath(QStringLiteral("."));
    m_window->grabWindow().save(folder.filePath(name));
}

void OnboardingViewTest::pageForEachStep_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("title"); // empty: no page header
    QTest::addColumn<int>("width");     // of the column, padding included
    QTest::addColumn<bool>("footer");
    QTest::newRow("welcome") << "welcome" << "" << 480 << false;
    QTest::newRow("permissions") << "permissions" << "Permissions" << 480 << true;
    QTest::newRow("shortcuts") << "shortcuts" << "Global Shortcuts" << 480 << true;
    QTest::newRow("destination") << "destination" << "Select your destination" << 640 << true;
    QTest::newRow("own server") << "configureCustomDestination" << "Configure Destination" << 480 << true;
    QTest::newRow("local folder") << "configureLocal" << "Choose save folder" << 480 << true;
}

void OnboardingViewTest::pageForEachStep()
{
    QFETCH(QString, step);
    QFETCH(QString, title);
    QFETCH(int, width);
    QFETCH(bool, footer);
    show(*onboardingStepFromRawValue(step));
    QQuickItem *header = item(QStringLiteral("headerTitle"));
    // A page without a header yields an empty string, which matches the row's empty title.
    QCOMPARE(header ? header->property("text").toString() : QString(), title);
    // The pages item is the column without its padding, so adding 48 gives the row's width: 640
    // for the destination row means the pages are 592 wide, and 480 means 432.
    QCOMPARE(qRound(pages()->width()) + 48, width);
    QQuickItem *continueButton = item(QStringLiteral("continueButton"));
    // A continue button that is absent and one that is hidden both count as no footer.
    QCOMPARE(continueButton && continueButton->isVisible(), footer);
    QCOMPARE(item(QStringLiteral("getStartedButton")) != nullptr, step == QLatin1String("welcome"));
}

void OnboardingViewTest::movesSlideRestoresDoNot()
{
    OnboardingPresenter &presenter = m_fixture->presenter();
    click(item(QStringLiteral("getStartedButton")));
    QCOMPARE(presenter.viewModel()->step(), OnboardingStep::permissions);
    // Checked right after the click with no event processing in between, so the slide must already
    // have begun by then.
    QVERIFY(pages()->property("busy").toBool());
    QTRY_VERIFY(!pages()->property("busy").toBool());
    click(item(QStringLiteral("backButton")));
    QCOMPARE(presenter.viewModel()->step(), OnboardingStep::welcome);
    QVERIFY(pages()->property("busy").toBool());
    QTRY_VERIFY(!pages()->property("busy").toBool());
    // A restored step shows at once.
    m_fixture->goTo(OnboardingStep::configureLocal);
    QVERIFY(!pages()->property("busy").toBool());
    QVERIFY(item(QStringLiteral("folderField")));
}

void OnboardingViewTest::keyboardStartsOnTheWayOn_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("localFolder");
    QTest::addColumn<bool>("walked"); // reached by the walk rather than restored
    QTest::addColumn<QString>("focused"); // the named control, or the text input inside it
    QTest::newRow("welcome") << "welcome" << "" << false << "getStartedButton";
    QTest::newRow("permissions, walked") << "permissions" << "" << true << "continueButton";
    QTest::newRow("destination") << "destination" << "" << false << "continueButton";
    QTest::newRow("empty server form") << "configureCustomDestination" << "" << false << "hostField";
    QTest::newRow("empty server form, walked") << "configureCustomDestination" << "" << true << "hostField";
    QTest::newRow("local folder") << "configureLocal" << "~/Pictures/Glimra" << false << "continueButton";
    QTest::newRow("no local folder") << "configureLocal" << "" << false << "folderField";
}

void OnboardingViewTest::keyboardStartsOnTheWayOn()
{
    QFETCH(QString, step);
    QFETCH(QString, localFolder);
    QFETCH(bool, walked);
    QFETCH(QString, focused);
    // Set before the page shows, because on configureLocal it decides the focus: a folder puts it
    // on continueButton, an empty one on folderField.
    m_fixture->presenter().localDestination()->setLocalSavePath(localFolder);
    const OnboardingStep target = *onboardingStepFromRawValue(step);
    if (walked) {
        // The step before, then a forward move to the target, so the page arrives by sliding
        // rather than being restored.
        show(OnboardingViewModel::previous(target));
        m_fixture->presenter().viewModel()->goForward(target);
    } else {
        show(target);
    }
    // At once, while the page still slides in: the keys typed then belong to it.
    QQuickItem *control = item(focused);
    QVERIFY(control);
    // Text fields expose their inner text input as "input", and that input is what holds the
    // focus; buttons have no such property and are checked themselves.
    if (QQuickItem *input = control->property("input").value<QQuickItem *>())
        control = input;
    QVERIFY(control->hasActiveFocus());
    // The focus has to hold at the end of the slide as well as at its start.
    QTRY_VERIFY(!pages()->property("busy").toBool());
    QVERIFY(control->hasActiveFocus());
}

void OnboardingViewTest::destinationCardsByMouseAndKeyboard()
{
    show(OnboardingStep::destination);
    OnboardingPresenter &presenter = m_fixture->presenter();
    // The selected card's mark shows checkmark.circle.fill and every other card shows circle.
    auto mark = [this](const QString &card) {
        return item(card)->findChild<QQuickItem *>(QStringLiteral("selectionMark"))->property("symbol").toString();
    };
    // A new fixture starts with the Cloud card selected.
    QCOMPARE(mark(QStringLiteral("appCloudCard")), QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(mark(QStringLiteral("localCard")), QStringLiteral("circle"));
    // The badge sticks out over the top right corner of the Cloud card.
    QQuickItem *badge = item(QStringLiteral("appCloudCard"))->findChild<QQuickItem *>(QStringLiteral("badge"));
    QVERIFY(badge->y() < 0);
    QVERIFY(badge->x() + badge->width() > item(QStringLiteral("appCloudCard"))->width());

    click(item(QStringLiteral("localCard")));
    QCOMPARE(presenter.selectedDestination(), DestinationChoice::local);
    QCOMPARE(mark(QStringLiteral("localCard")), QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(mark(QStringLiteral("appCloudCard")), QStringLiteral("circle"));

    // Keyboard only: the next card takes the focus and Space picks it.
    QTest::keyClick(m_window.get(), Qt::Key_Tab);
    QVERIFY(item(QStringLiteral("customCard"))->hasActiveFocus());
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    QCOMPARE(presenter.selectedDestination(), DestinationChoice::bringYourOwn);
}

void OnboardingViewTest::otherProtocolsKeepTheForm()
{
    show(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_fixture->presenter().customDestination();
    SFTPFormModel *form = page->form();
    // The click focuses the host input so that the keys sent to the window reach it.
    click(item(QStringLiteral("hostField"))->property("input").value<QQuickItem *>());
    type(QStringLiteral("files.example.org"));
    QCOMPARE(form->host(), QStringLiteral("files.example.org"));

    // Not made until chosen.
    QVERIFY(!item(QStringLiteral("requestURLField")));
    click(item(QStringLiteral("httpTile")));
    QCOMPARE(page->selectedOption(), ConfigureDestinationOption::http);
    // Polled because the HTTP form is created only after the option changes.
    QTRY_VERIFY(item(QStringLiteral("requestURLField")));
    QVERIFY(item(QStringLiteral("credentialsNote"))->isVisible());
    // An empty request URL keeps Continue off, and typing one turns it on.
    QVERIFY(!m_fixture->presenter().canContinue());
    // The service's form takes typing.
    click(item(QStringLiteral("requestURLField"))->property("input").value<QQuickItem *>());
    type(QStringLiteral("https://up.example.org/api"));
    QCOMPARE(page->customForm()->requestURL(), QStringLiteral("https://up.example.org/api"));
    QVERIFY(m_fixture->presenter().canContinue());

    click(item(QStringLiteral("sftpTile")));
    QTRY_VERIFY(item(QStringLiteral("credentialsNote"))->isVisible());
    // Back on SFTP, the host field still holds the text typed before the switch.
    QCOMPARE(item(QStringLiteral("hostField"))->property("text").toString(), QStringLiteral("files.example.org"));
}

void OnboardingViewTest::bucketFormTakesTyping()
{
    show(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_fixture->presenter().customDestination();
    S3FormModel *form = page->s3Form();
    // Not made until chosen.
    QVERIFY(!item(QStringLiteral("endpointField")));
    click(item(QStringLiteral("s3Tile")));
    QCOMPARE(page->selectedOption(), ConfigureDestinationOption::s3);
    QTRY_VERIFY(item(QStringLiteral("endpointField")));
    QTRY_VERIFY(item(QStringLiteral("credentialsNote"))->isVisible());
    // The host field is hidden but still present, since item finds it.
    QTRY_VERIFY(!item(QStringLiteral("hostField"))->isVisible());
    click(item(QStringLiteral("endpointField"))->property("input").value<QQuickItem *>());
    type(QStringLiteral("http://127.0.0.1:9"));
    click(item(QStringLiteral("bucketField"))->property("input").value<QQuickItem *>());
    type(QStringLiteral("shots"));
    click(item(QStringLiteral("accessKeyField"))->property("input").value<QQuickItem *>());
    type(QStringLiteral("AKID"));
    // The secret key's field: the one of the two password fields the page shows.
    QQuickItem *secretField = item(QStringLiteral("accessKeyField"))->parentItem();
    // Returns the first visible passwordField in depth-first order, so a hidden one in another
    // form is skipped.
    std::function<QQuickItem *(QQuickItem *)> visiblePassword = [&](QQuickItem *parent) -> QQuickItem * {
        for (QQuickItem *child : parent->childItems()) {
            if (child->objectName() == QLatin1String("passwordField") && child->isVisible())
                return child;
            if (QQuickItem *found = visiblePassword(child))
                return found;
        }
        return nullptr;
    };
    secretField = visiblePassword(secretField);
    QVERIFY(secretField);
    click(secretField);
    type(QStringLiteral("secret"));
    QCOMPARE(form->endpoint(), QStringLiteral("http://127.0.0.1:9"));
    QCOMPARE(form->bucket(), QStringLiteral("shots"));
    QCOMPARE(form->accessKeyId(), QStringLiteral("AKID"));
    QCOMPARE(form->secretKey(), QStringLiteral("secret"));
    QVERIFY(m_fixture->presenter().canContinue());

    // The public base field shows only for public links.
    QVERIFY(!item(QStringLiteral("publicBaseField"))->isVisible());
    // Set on the model rather than through the UI; the page follows through its bindings.
    form->setPublicLinks(true);
    QTRY_VERIFY(item(QStringLiteral("publicBaseField"))->isVisible());
    // With public links on and the base field still empty, Continue goes off again.
    QVERIFY(!m_fixture->presenter().canContinue());
    grab(QStringLiteral("onboarding-s3-form.png"));
}

void OnboardingViewTest::passwordRevealKeepsTheText()
{
    show(OnboardingStep::configureCustomDestination);
    // The custom destination page opens on its SFTP form, so this is that form's password field.
    QQuickItem *field = item(QStringLiteral("passwordField"));
    QQuickItem *eye = item(QStringLiteral("revealButton"));
    click(field);
    type(QStringLiteral("s3cret pw"));
    QCOMPARE(m_fixture->presenter().customDestination()->form()->password(), QStringLiteral("s3cret pw"));
    QCOMPARE(field->property("echoMode").toInt(), 2); // TextInput.Password
    QCOMPARE(eye->property("label").toString(), QStringLiteral("Show password"));

    click(eye);
    QCOMPARE(field->property("echoMode").toInt(), 0); // TextInput.Normal
    QCOMPARE(field->property("text").toString(), QStringLiteral("s3cret pw"));
    QCOMPARE(eye->property("label").toString(), QStringLiteral("Hide password"));
    click(eye);
    QCOMPARE(field->property("echoMode").toInt(), 2);

    // Shown again later, the page starts hidden.
    show(OnboardingStep::destination);
    show(OnboardingStep::configureCustomDestination);
    QCOMPARE(item(QStringLiteral("passwordField"))->property("echoMode").toInt(), 2);
    QCOMPARE(item(QStringLiteral("passwordField"))->property("text").toString(), QStringLiteral("s3cret pw"));
}

void OnboardingViewTest::connectionTestShowsItsProgressAndResult()
{
    // The connection test handed to the fixture waits until release, so the in-progress state can
    // be observed.
    test::HeldConnectionTest held;
    open(std::make_unique<test::OnboardingFixture>(nullptr, held.function()));
    show(OnboardingStep::configureCustomDestination);
    CustomDestinationStep *page = m_fixture->presenter().customDestination();
    SFTPFormModel *form = page->form();
    QQuickItem *button = item(QStringLiteral("testConnectionButton"));
    // The button stays off until host, username and password are all set.
    QVERIFY(!button->isEnabled());
    form->setHost(QStringLiteral("files.example.org"));
    form->setUsername(QStringLiteral("anna"));
    form->setPassword(QStringLiteral("pw"));
    QVERIFY(button->isEnabled());
    QCOMPARE(button->property("text").toString(), QStringLiteral("Test connection"));

    click(button);
    // Checked before release, while the test is still held open.
    QCOMPARE(button->property("text").toString(), QStringLiteral("Testing..."));
    QVERIFY(!button->isEnabled());
    held.release();
    QQuickItem *message = item(QStringLiteral("testConnectionMessage"));
    QTRY_COMPARE(message->property("text").toString(), QStringLiteral("Connection successful."));
    QVERIFY(message->isVisible());
    QCOMPARE(message->property("color").value<QColor>(), QColor(QStringLiteral("#1e8e3e")));
    QCOMPARE(button->property("text").toString(), QStringLiteral("Test connection"));

    // Held again so the second test also waits, and set to fail so it reports an error.
    held.hold();
    held.fail = true;
    click(button);
    held.release();
    // The design's message, and the reason beneath it.
    QTRY_COMPARE(message->property("text").toString(),
                 QStringLiteral("A network error occurred. Check your connection and try again.\nConnection refused"));
    QCOMPARE(message->property("color").value<QColor>(), QColor(QStringLiteral("#ba1a1a")));
    // A failed test keeps "Continue" off until a field changes.
    QVERIFY(!item(QStringLiteral("continueButton"))->isEnabled());
    click(item(QStringLiteral("remotePathField"))->property("input").value<QQuickItem *>());
    // A single key typed in the remote path counts as a field change, which hides the message and
    // turns Continue back on.
    QTest::keyClick(m_window.get(), Qt::Key_S);
    QVERIFY(!message->isVisible());
    QVERIFY(item(QStringLiteral("continueButton"))->isEnabled());
}

void OnboardingViewTest::leavingTheFolderFieldChecksIt()
{
    show(OnboardingStep::configureLocal);
    QQuickItem *form = item(QStringLiteral("localFolderForm"));
    // The string-based SIGNAL form is used because the signal is declared in QML.
    QSignalSpy lostFocus(form, SIGNAL(pathFieldLostFocus()));
    QQuickItem *field = item(QStringLiteral("folderField"))->property("input").value<QQuickItem *>();
    click(field);
    QVERIFY(field->hasActiveFocus());
    QCOMPARE(lostFocus.count(), 0);
    // Ctrl+A selects the current text, so "Pictures" then replaces it and becomes the whole path.
    QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("Pictures"));
    QCOMPARE(m_fixture->presenter().localDestination()->localSavePath(), QStringLiteral("Pictures"));
    // A relative path such as "Pictures" keeps Continue off.
    QVERIFY(!item(QStringLiteral("continueButton"))->isEnabled());

    // A click on the page's background takes the focus away.
    click(item(QStringLiteral("headerTitle")));
    QVERIFY(!field->hasActiveFocus());
    QCOMPARE(lostFocus.count(), 1);
    QQuickItem *error = item(QStringLiteral("localPathError"));
    QVERIFY(error->isVisible());
    QCOMPARE(error->property("text").toString(), QStringLiteral("Enter a path starting with ~ or /."));
    // Typing again clears it.
    click(field);
    // Home followed by "~" and "/" puts "~/" in front, giving "~/Pictures", which starts with ~
    // and so clears the error.
    QTest::keyClick(m_window.get(), Qt::Key_Home);
    QTest::keyClick(m_window.get(), Qt::Key_AsciiTilde);
    QTest::keyClick(m_window.get(), Qt::Key_Slash);
    QVERIFY(!error->isVisible());
    QVERIFY(item(QStringLiteral("continueButton"))->isEnabled());
}

void OnboardingViewTest::screenshots()
{
    // The raw names match the rows of pageForEachStep_data; each is converted back to its step
    // before being shown.
    const QStringList steps{"welcome", "permissions", "shortcuts", "destination", "configureCustomDestination",
                            "configureLocal"};
    for (const QString &step : steps) {
        show(*onboardingStepFromRawValue(step));
        grab(QStringLiteral("onboarding-%1-light.png").arg(step));
    }

    // A dark desktop: the palette decides while no portal states a preference.
    const QPalette light = QGuiApplication::palette();
    QPalette dark = light;
    // Only the Window role changes; every other role keeps its light value.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QGuiApplication::setPalette(dark);
    show(OnboardingStep::destination);
    // Polls until the pixel at (2,2) shows the dark background, so the grabs that follow show the
    // new palette.
    QTRY_COMPARE(m_window->grabWindow().pixelColor(2, 2), QColor(QStringLiteral("#131313")));
    grab(QStringLiteral("onboarding-destination-dark.png"));
    show(OnboardingStep::configureCustomDestination);
    grab(QStringLiteral("onboarding-configureCustomDestination-dark.png"));
    // Restores the light palette for any test that runs afterwards.
    QGuiApplication::setPalette(light);
}

QTEST_MAIN(OnboardingViewTest)
#include "tst_onboardingview.moc"
