/*
 * Backs the custom HTTP service form. Setters edit the CustomHTTPFormFields, and validation goes
 * through their configuration(). The test and the save run as coroutines around the injected
 * ConnectionTest and AppState. Every user edit clears the test result, save() tests first unless
 * the current result is a pass, and a test answer is dropped if the fields changed while it ran.
 * Import and export go through importSxcu and exportSxcu and report in fileMessage.
 */
#include "ui/forms/CustomHTTPFormModel.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>

#include "core/AppError.h"
#include "core/AppState.h"
#include "core/Async.h"
#include "core/Destination.h"

namespace glimra {

namespace {

// Far more than any custom-uploader file.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

// The service's own words, or the network's: a capture's "saved locally, retry" says nothing here.
QString testFailure(const std::exception &error)
{
    // Falls back to the shared SFTP wording when the error is not an AppError or its reason is
    // empty.
    if (const auto *appError = dynamic_cast<const AppError *>(&error); appError && !appError->reason().isEmpty())
        return QStringLiteral("The test upload failed: %1").arg(appError->reason());
    return SFTPFormMessages::testFailure(error);
}

} // namespace

CustomHTTPFormModel::CustomHTTPFormModel(ConnectionTest connectionTest, QObject *parent)
    : QObject(parent), m_connectionTest(std::move(connectionTest))
{
}

// Setting a field to its current value does nothing, so no signal fires and the test result stays.
// On a real change the fields and state are announced, the result is cleared, and edited comes
// last.
template <typename T>
void CustomHTTPFormModel::edit(T CustomHTTPFormFields::*field, const T &value)
{
    if (m_fields.*field == value)
        return;
    m_fields.*field = value;
    emit fieldsChanged();
    emit stateChanged();
    // A passed test holds only for the values it tested.
    setTestResult(std::nullopt, std::nullopt);
    emit edited();
}

// The kinds of field the header's setters edit.
template void CustomHTTPFormModel::edit<QString>(QString CustomHTTPFormFields::*, const QString &);
// Enum fields need no line here, because the method and source setters call edit in this file,
// which instantiates it. The inline setters in the header run in other translation units, and
// these lines serve them.
template void CustomHTTPFormModel::edit<bool>(bool CustomHTTPFormFields::*, const bool &);

void CustomHTTPFormModel::setMethodIndex(int index)
{
    if (index < int(CustomUploaderConfiguration::Method::post) || index > int(CustomUploaderConfiguration::Method::patch))
        return;
    edit(&CustomHTTPFormFields::method, CustomUploaderConfiguration::Method(index));
}

void CustomHTTPFormModel::setLinkSource(int source)
{
    // Uses <= so the link itself can never be set to none. The deletion setter below uses < and so
    // accepts none.
    if (source <= int(LinkSource::none) || source > int(LinkSource::pattern))
        return;
    edit(&CustomHTTPFormFields::linkSource, LinkSource(source));
}

void CustomHTTPFormModel::setDeletionSource(int source)
{
    if (source < int(LinkSource::none) || source > int(LinkSource::pattern))
        return;
    edit(&CustomHTTPFormFields::deletionSource, LinkSource(source));
}

void CustomHTTPFormModel::restore(const CustomHTTPFormFields &fields, std::optional<QString> testMessage,
                                  std::optional<bool> testResult)
{
    // Unlike edit, this emits no edited signal and puts the given result back instead of clearing
    // it. A restored form therefore keeps its earlier pass or failure.
    const bool changed = m_fields != fields;
    m_fields = fields;
    if (changed) {
        emit fieldsChanged();
        emit stateChanged();
    }
    setTestResult(std::move(testMessage), testResult);
}

bool CustomHTTPFormModel::fillFromSaved(const std::optional<CustomUploaderConfiguration> &configuration)
{
    // Fills only an empty form: once a request URL is typed, the user's values win. The test
    // result is left alone and edited is not emitted.
    if (!configuration || !m_fields.requestURL.trimmed().isEmpty())
        return false;
    const CustomHTTPFormFields saved = CustomHTTPFormFields::of(*configuration);
    if (saved == m_fields)
        return false;
    m_fields = saved;
    emit fieldsChanged();
    emit stateChanged();
    return true;
}

bool CustomHTTPFormModel::importFile(const QUrl &file)
{
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const QString fileName = QFileInfo(path).fileName();
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        setFileMessage(QStringLiteral("\u201c%1\u201d cannot be read: %2").arg(fileName, input.errorString()), false);
        return false;
    }
    // The size is checked after opening, so a missing file reports the open error. A file over
    // kMaxFileBytes (1 MiB) is never read into memory.
    if (input.size() > kMaxFileBytes) {
        setFileMessage(QStringLiteral("\u201c%1\u201d is too large to be a custom uploader.").arg(fileName), false);
        return false;
    }
    const auto read = importSxcu(input.readAll());
    if (const auto *refused = std::get_if<SxcuRefusal>(&read)) {
        setFileMessage(QStringLiteral("\u201c%1\u201d was not imported: %2").arg(fileName, refused->reason), false);
        return false;
    }
    // An import replaces every field, including the hidden errorMessage, and counts as an edit:
    // the test result is cleared and edited is emitted.
    const CustomHTTPFormFields imported = CustomHTTPFormFields::of(std::get<CustomUploaderConfiguration>(read));
    m_fields = imported;
    emit fieldsChanged();
    emit stateChanged();
    setTestResult(std::nullopt, std::nullopt);
    emit edited();
    setFileMessage(QStringLiteral("Imported \u201c%1\u201d: review the values, then test and save.")
                       .arg(imported.name.isEmpty() ? fileName : imported.name),
                   true);
    return true;
}

bool CustomHTTPFormModel::exportFile(const QUrl &file)
{
    // Uses the same checks as saving, so the form never exports what it would refuse to save.
    const auto configuration = m_fields.configuration();
    if (const auto *why = std::get_if<QString>(&configuration)) {
        setFileMessage(*why, false);
        return false;
    }
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    QSaveFile output(path);
    // The steps short-circuit in order: open, set owner-only permissions before any byte is
    // written, write, then commit. QSaveFile replaces the target only on commit, so a failed step
    // leaves an existing file as it was.
    if (!output.open(QIODevice::WriteOnly) || !output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || output.write(exportSxcu(std::get<CustomUploaderConfiguration>(configuration))) < 0 || !output.commit()) {
        setFileMessage(QStringLiteral("\u201c%1\u201d cannot be written: %2").arg(QFileInfo(path).fileName(), output.errorString()), false);
        return false;
    }
    setFileMessage(QStringLiteral("Exported to \u201c%1\u201d. It holds the service's keys: share it only with those who may use them.")
                       .arg(QFileInfo(path).fileName()),
                   true);
    return true;
}

void CustomHTTPFormModel::startConnectionTest()
{
    // The coroutine holds a QPointer, so after the test it emits connectionTestFinished only if
    // the model still exists.
    auto run = [](QPointer<CustomHTTPFormModel> self) -> QCoro::Task<> {
        co_await self->testConnection();
        if (self)
            emit self->connectionTestFinished();
    };
    runDetached(run(this), "testCustomConnection");
}

QCoro::Task<bool> CustomHTTPFormModel::testConnection()
{
    const auto configuration = m_fields.configuration();
    if (const auto *why = std::get_if<QString>(&configuration)) {
        setTestResult(*why, false);
        co_return false;
    }
    // A snapshot of the tested values, compared after the await to tell whether the answer still
    // applies.
    const CustomHTTPFormFields tested = m_fields;
    setTesting(true);
    // Clears the old message but keeps the old pass or fail flag while the test runs.
    setTestResult(std::nullopt, m_testSucceeded);
    emit testStarted();

    const QPointer<CustomHTTPFormModel> self(this);
    std::optional<QString> failure;
    QString link;
    try {
        link = co_await m_connectionTest(std::get<CustomUploaderConfiguration>(configuration));
    } catch (const std::exception &error) {
        failure = testFailure(error);
    }
    if (!self)
        co_return false;
    setTesting(false);
    // An edit meanwhile cleared the old result: the answer is about values no longer there.
    if (m_fields != tested)
        co_return false;
    if (failure) {
        setTestResult(failure, false);
        co_return false;
    }
    setTestResult(QStringLiteral("Test upload succeeded: %1").arg(link), true);
    co_return true;
}

QCoro::Task<CustomHTTPFormModel::SaveOutcome> CustomHTTPFormModel::save(AppState &appState, KeychainService &keychain,
                                                                        LogCategory log)
{
    if (!m_fields.isComplete())
        co_return SaveOutcome::incomplete;
    const QPointer<CustomHTTPFormModel> self(this);
    // An earlier pass still counts, since any later edit would have cleared it. Anything else,
    // including no result, runs a new test.
    if (m_testSucceeded != true) {
        const bool passed = co_await testConnection();
        if (!self || !passed)
            co_return SaveOutcome::testFailed;
    }
    const auto configuration = m_fields.configuration();
    // The configuration is rebuilt from the current fields. If they no longer make one, the
    // outcome is testFailed.
    if (!std::holds_alternative<CustomUploaderConfiguration>(configuration))
        co_return SaveOutcome::testFailed;
    try {
        co_await appState.saveDestination(Destination::customHTTP(std::get<CustomUploaderConfiguration>(configuration)), keychain);
    } catch (const std::exception &error) {
        qCCritical(log, "Failed saving custom upload destination: %s", error.what());
        co_return SaveOutcome::notSaved;
    }
    co_return SaveOutcome::saved;
}

void CustomHTTPFormModel::setTesting(bool testing)
{
    if (m_isTesting == testing)
        return;
    m_isTesting = testing;
    emit testChanged();
    emit stateChanged();
}

// Emits only on a real change, so testConnection can pass the current flag without causing extra
// signals.
void CustomHTTPFormModel::setTestResult(std::optional<QString> message, std::optional<bool> succeeded)
{
    if (m_testMessage == message && m_testSucceeded == succeeded)
        return;
    m_testMessage = std::move(message);
    m_testSucceeded = succeeded;
    emit testChanged();
    emit stateChanged();
}

void CustomHTTPFormModel::setFileMessage(const QString &message, bool succeeded)
{
    if (m_fileMessage == message && m_fileSucceeded == succeeded)
        return;
    m_fileMessage = message;
    m_fileSucceeded = succeeded;
    emit fileMessageChanged();
}

} // namespace glimra
