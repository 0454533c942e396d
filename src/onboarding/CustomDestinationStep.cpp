/*
 * Runs the custom destination page over three form models, SFTP, S3 and HTTP, of which the
 * selected option picks one. The step re-emits each form's stateChanged as its own, so the page
 * reads canContinue again. prefill pulls stored settings into the forms, and save hands off to the
 * chosen form's save and turns its outcome into the step's error message. Each coroutine keeps a
 * QPointer across its await and stops if the step was destroyed meanwhile.
 */
#include "onboarding/CustomDestinationStep.h"

#include <QPointer>

#include "core/AppState.h"
#include "core/Logging.h"

namespace glimra {

CustomDestinationStep::CustomDestinationStep(AppState &appState, KeychainService &keychain,
                                             ConnectionTests connectionTests, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_keychain(keychain)
    , m_form(new SFTPFormModel(std::move(connectionTests.sftp), SFTPFormModel::AnswerAfterEdit::shown, this))
    , m_s3Form(new S3FormModel(std::move(connectionTests.s3), this))
    , m_customForm(new CustomHTTPFormModel(std::move(connectionTests.custom), this))
{
    // Relayed so a change inside the HTTP form reaches bindings on canContinue.
    connect(m_customForm, &CustomHTTPFormModel::stateChanged, this, &CustomDestinationStep::stateChanged);
    // A new connection test on any form clears the error left by the last save.
    connect(m_customForm, &CustomHTTPFormModel::testStarted, this, &CustomDestinationStep::clearErrorMessage);
    connect(m_form, &SFTPFormModel::stateChanged, this, &CustomDestinationStep::stateChanged);
    connect(m_s3Form, &S3FormModel::stateChanged, this, &CustomDestinationStep::stateChanged);
    // The save error stays until the next try.
    connect(m_form, &SFTPFormModel::testStarted, this, &CustomDestinationStep::clearErrorMessage);
    connect(m_s3Form, &S3FormModel::testStarted, this, &CustomDestinationStep::clearErrorMessage);
}

void CustomDestinationStep::setSelectedOption(ConfigureDestinationOption option)
{
    // Choosing the option already chosen emits nothing.
    if (m_selectedOption == option)
        return;
    m_selectedOption = option;
    emit selectedOptionChanged();
    // stateChanged goes out too, because canContinue depends on which form is chosen.
    emit stateChanged();
}

bool CustomDestinationStep::canContinue() const
{
    switch (m_selectedOption) {
    case ConfigureDestinationOption::sftp:
        // Only a last test result equal to false blocks; otherwise a complete form goes on once no
        // test is running.
        return m_form->isComplete() && m_form->testResult() != false && !m_form->isTestingConnection();
    case ConfigureDestinationOption::s3:
        return m_s3Form->isComplete() && m_s3Form->testResult() != false && !m_s3Form->isTestingConnection();
    case ConfigureDestinationOption::http:
        return m_customForm->isComplete() && m_customForm->testResult() != false && !m_customForm->isTestingConnection();
    }
    // Reached only for a value outside the three listed options.
    return false;
}

QCoro::Task<> CustomDestinationStep::prefill()
{
    // A typed SFTP password means the user already worked on the form during this visit, so
    // nothing stored is loaded.
    if (!m_form->password().isEmpty())
        co_return;
    // The step can be deleted while the settings load; the guard stops any later use of its
    // members.
    const QPointer<CustomDestinationStep> self(this);
    co_await m_appState.loadUploadSettings(m_keychain);
    if (!self)
        co_return;
    // What the user typed on this visit wins over the stored values; a change is an edit here.
    if (m_form->fillGaps(m_appState.sftpTarget(), m_appState.sftpPassword()))
        m_form->clearTestResult();
    // S3 is checked before HTTP, so when both fill, the later setSelectedOption leaves HTTP
    // selected; filling SFTP never changes the option.
    if (m_s3Form->fillFromSaved(m_appState.s3Target(), m_appState.s3SecretKey())) {
        m_s3Form->clearTestResult();
        setSelectedOption(ConfigureDestinationOption::s3);
    }
    if (m_customForm->fillFromSaved(m_appState.customUploader())) {
        m_customForm->clearTestResult();
        setSelectedOption(ConfigureDestinationOption::http);
    }
}

QCoro::Task<bool> CustomDestinationStep::save()
{
    // S3 and HTTP have their own save paths; the SFTP path follows inline.
    if (m_selectedOption == ConfigureDestinationOption::s3)
        co_return co_await saveS3();
    if (m_selectedOption == ConfigureDestinationOption::http)
        co_return co_await saveCustom();
    // Any other option value saves nothing.
    if (m_selectedOption != ConfigureDestinationOption::sftp)
        co_return false;
    const QPointer<CustomDestinationStep> self(this);
    const SFTPFormModel::SaveOutcome outcome = co_await m_form->save(m_appState, m_keychain, lcOnboarding);
    if (!self)
        co_return false;
    switch (outcome) {
    case SFTPFormModel::SaveOutcome::saved:
        setErrorMessage(std::nullopt);
        co_return true;
    case SFTPFormModel::SaveOutcome::incomplete:
        setErrorMessage(SFTPFormMessages::requiredFields);
        break;
    case SFTPFormModel::SaveOutcome::testFailed:
        // A failed test sets no message here; the message cleared when that test started stays
        // cleared.
        break;
    case SFTPFormModel::SaveOutcome::notSaved:
        setErrorMessage(SFTPFormMessages::notSaved);
        break;
    }
    co_return false;
}

QCoro::Task<bool> CustomDestinationStep::saveS3()
{
    const QPointer<CustomDestinationStep> self(this);
    const S3FormModel::SaveOutcome outcome = co_await m_s3Form->save(m_appState, m_keychain, lcOnboarding);
    if (!self)
        co_return false;
    switch (outcome) {
    case S3FormModel::SaveOutcome::saved:
        setErrorMessage(std::nullopt);
        co_return true;
    case S3FormModel::SaveOutcome::incomplete:
        setErrorMessage(S3FormMessages::requiredFields);
        break;
    case S3FormModel::SaveOutcome::testFailed:
        break;
    case S3FormModel::SaveOutcome::notSaved:
        setErrorMessage(SFTPFormMessages::notSaved);
        break;
    }
    co_return false;
}

QCoro::Task<bool> CustomDestinationStep::saveCustom()
{
    const QPointer<CustomDestinationStep> self(this);
    const CustomHTTPFormModel::SaveOutcome outcome = co_await m_customForm->save(m_appState, m_keychain, lcOnboarding);
    if (!self)
        co_return false;
    switch (outcome) {
    case CustomHTTPFormModel::SaveOutcome::saved:
        setErrorMessage(std::nullopt);
        co_return true;
    case CustomHTTPFormModel::SaveOutcome::incomplete:
        setErrorMessage(CustomHTTPFormMessages::requiredFields);
        break;
    case CustomHTTPFormModel::SaveOutcome::testFailed:
        break;
    case CustomHTTPFormModel::SaveOutcome::notSaved:
        setErrorMessage(SFTPFormMessages::notSaved);
        break;
    }
    co_return false;
}

// An equal message emits nothing, so repeated clears cost no signal.
void CustomDestinationStep::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

} // namespace glimra
