/*
 * Checks the CaptureSaveDirectoryValidator functions behind the local save folder. They validate a
 * typed path, which may create the folder, or check one without creating anything. They also
 * validate a picked folder URL, shorten paths under home for display, and resolve tilde paths.
 * Failures are thrown as ValidationFailure, which validationMessage turns into its message, or
 * into "ok" when the call returns. QtTest calls init before each test function to make a fresh
 * temporary folder, and the row-driven tests write a file named "file" into it, so a row can name
 * a folder or a regular file through the <tmp> marker.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <pwd.h>

#include "core/CaptureSaveDirectoryValidator.h"

using namespace glimra;
namespace Validator = glimra::CaptureSaveDirectoryValidator;

namespace {

// A folder nobody, root included, can create files in.
const QString kReadOnlyFolder = QStringLiteral("/proc/1");

// Runs the call and reports "ok" if it returns, or the ValidationFailure message if it throws; any
// other exception propagates and fails the test.
QString validationMessage(const std::function<void()> &call)
{
    try {
        call();
        return QStringLiteral("ok");
    } catch (const ValidationFailure &failure) {
        return failure.message();
    }
}

} // namespace

// The folder a user types or picks for the local destination, checked as the forms check it.
class SaveFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void typedPaths_data();
    void typedPaths();
    void checkedPaths_data();
    void checkedPaths();
    void chosenFolders_data();
    void chosenFolders();
    void displayPath_data();
    void displayPath();
    void resolveTypedPaths();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void SaveFolderTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void SaveFolderTest::typedPaths_data()
{
    QTest::addColumn<QString>("typed"); // "<tmp>": a fresh temporary folder
    QTest::addColumn<QString>("result"); // "ok" or the message
    QTest::newRow("relative") << "Pictures/Shots" << "Enter a path starting with ~ or /.";
    QTest::newRow("empty") << "   " << "Enter a path starting with ~ or /.";
    QTest::newRow("regular file") << "<tmp>/file" << "Path must be a folder.";
    // Surrounding blanks are trimmed and missing parents are made too, since neither "new" nor
    // "deeper" exists beforehand.
    QTest::newRow("missing, created") << "  <tmp>/new/deeper \n" << "ok";
    QTest::newRow("existing") << "<tmp>" << "ok";
    // Creating below the read-only folder fails, so the message is about creation rather than
    // about writability.
    QTest::newRow("cannot be created") << kReadOnlyFolder + "/x" << "Could not create folder at this path.";
    QTest::newRow("read-only") << kReadOnlyFolder << "Folder is not writable.";
    // A tilde path naming a user who does not exist gives the creation message.
    QTest::newRow("unknown user") << "~no-such-user-glimra/x" << "Could not create folder at this path.";
}

void SaveFolderTest::typedPaths()
{
    QFETCH(QString, typed);
    QFETCH(QString, result);
    // Opening for writing creates the regular file the "regular file" row points at; the QFile
    // closes when the function returns.
    QFile file(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    typed.replace(QLatin1String("<tmp>"), m_dir->path());
    QCOMPARE(validationMessage([&] { Validator::validateTypedPath(typed); }), result);
    if (result == QLatin1String("ok"))
        QVERIFY(QFileInfo(typed.trimmed()).isDir());
}

void SaveFolderTest::checkedPaths_data()
{
    QTest::addColumn<QString>("typed"); // "<tmp>": a fresh temporary folder
    QTest::addColumn<QString>("message"); // empty: none
    // checkTypedPath gives no message for a blank field, a missing folder or an unknown user's
    // path; only a relative path, a non-folder and a read-only folder are reported.
    QTest::newRow("blank") << " \n" << "";
    QTest::newRow("relative") << "Pictures" << "Enter a path starting with ~ or /.";
    QTest::newRow("missing, made on save") << "<tmp>/later" << "";
    QTest::newRow("writable folder") << " <tmp> " << "";
    QTest::newRow("regular file") << "<tmp>/file" << "Path must be a folder.";
    QTest::newRow("read-only") << kReadOnlyFolder << "Folder is not writable.";
    QTest::newRow("unknown user") << "~no-such-user-glimra/x" << "";
}

void SaveFolderTest::checkedPaths()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFile file(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    typed.replace(QLatin1String("<tmp>"), m_dir->path());
    // value_or turns "no message" into an empty string, which matches the rows whose empty message
    // means none.
    QCOMPARE(Validator::checkTypedPath(typed).value_or(QString()), message);
    // Leaving the field creates nothing.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("later"))));
    // The temporary folder must hold only the file written above, showing that the check created
    // no folder for any row.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("file")});
}

void SaveFolderTest::chosenFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    QTest::newRow("folder") << "<tmp>" << "ok";
    // A picked folder must already exist; unlike a typed path, a missing one is reported and not
    // created.
    QTest::newRow("missing") << "<tmp>/missing" << "Selected path is not a folder.";
    QTest::newRow("file") << "<tmp>/file" << "Selected path is not a folder.";
    QTest::newRow("read-only") << kReadOnlyFolder << "Folder is not writable.";
}

void SaveFolderTest::chosenFolders()
{
    QFETCH(QString, path);
    QFETCH(QString, result);
    QFile file(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    path.replace(QLatin1String("<tmp>"), m_dir->path());
    QCOMPARE(validationMessage([&] { Validator::validateChosenFolder(QUrl::fromLocalFile(path)); }), result);
}

void SaveFolderTest::displayPath_data()
{
    QTest::addColumn<QString>("path"); // <home>: the home folder
    QTest::addColumn<QString>("shown");
    QTest::newRow("inside home") << "<home>/Pictures/Glimra" << "~/Pictures/Glimra";
    QTest::newRow("home itself") << "<home>" << "~";
    // Paths that merely begin with the home text, such as home plus "2" or "-old", stay in full.
    // Only home itself, or a path below it after a slash, becomes ~.
    QTest::newRow("sibling with a longer name") << "<home>2/Pictures" << "<home>2/Pictures";
    QTest::newRow("sibling with a suffix") << "<home>-old" << "<home>-old";
    QTest::newRow("outside") << "/srv/shots" << "/srv/shots";
}

void SaveFolderTest::displayPath()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    const QString home = QDir::homePath();
    path.replace(QLatin1String("<home>"), home);
    shown.replace(QLatin1String("<home>"), home);
    QCOMPARE(Validator::displayPath(QUrl::fromLocalFile(path)), shown);
}

void SaveFolderTest::resolveTypedPaths()
{
    const QString home = QDir::homePath();
    // A tilde path to a missing folder inside the home Desktop folder, with blanks around it.
    const QString typed = QStringLiteral("  ~/Desktop/glimra-validator-test  ");
    // Unlike the rows above, this works outside the temporary folder: it creates the folder under
    // the real home and removes it recursively at the end.
    const QUrl created = Validator::validateTypedPath(typed);
    QCOMPARE(created.toLocalFile(), home + QStringLiteral("/Desktop/glimra-validator-test"));
    QVERIFY(QFileInfo(created.toLocalFile()).isDir());
    QDir(created.toLocalFile()).removeRecursively();

    // The expected home for ~root comes from the passwd database, so this step needs a root entry
    // there.
    const passwd *root = getpwnam("root");
    QVERIFY(root);
    QCOMPARE(Validator::resolveFolderURL(QStringLiteral(" ~root/shots "))->toLocalFile(),
             QString::fromLocal8Bit(root->pw_dir) + QStringLiteral("/shots"));
    QCOMPARE(Validator::resolveFolderURL(QStringLiteral("~"))->toLocalFile(), home);
    // Blank input resolves to no URL at all rather than to the home folder.
    QCOMPARE(Validator::resolveFolderURL(QStringLiteral(" \n")), std::nullopt);
}

QTEST_GUILESS_MAIN(SaveFolderTest)
#include "tst_savefolder.moc"
