/*
 * Keeps one value per server and user in the system's keychain. read, write and remove each build
 * a QtKeychain job and pass it to run, which sets the key and starts it; the job's finished signal
 * later brings the outcome to the caller's done.
 */
#include "service/token_store.h"

#include <qt6keychain/keychain.h>

namespace {
// The system's keychain (macOS Keychain, Windows Credential Manager) through QtKeychain. No time
// limit here: a job waits for its user at an unlock prompt for as long as the prompt is open.
class KeychainBackend : public CredentialBackend
{
public:
    KeychainBackend(QString server, QString user)
        : m_server(std::move(server))
        , m_user(std::move(user))
    {
    }
    void read(Done done) override
    {
        auto job = new QKeychain::ReadPasswordJob(m_server);
        // job is still alive in here: auto-delete takes it only after finished was emitted. done's
        // text is the stored value with Ok, otherwise the error.
        run(job, [job, done](QKeychain::Error e, const QString &error) {
            if (e == QKeychain::NoError)
                done(Result::Ok, job->textData());
            else
                done(e == QKeychain::EntryNotFound ? Result::NotFound : Result::Failed, error);
        });
    }
    void write(const QString &value, Done done) override
    {
        auto job = new QKeychain::WritePasswordJob(m_server);
        job->setTextData(value);
        run(job, [done](QKeychain::Error e, const QString &error) {
            done(e == QKeychain::NoError ? Result::Ok : Result::Failed, error);
        });
    }
    void remove(Done done) override
    {
        run(new QKeychain::DeletePasswordJob(m_server), [done](QKeychain::Error e, const QString &error) {
            // An entry that was not there is told apart from a failed removal.
            done(e == QKeychain::NoError ? Result::Ok
                 : e == QKeychain::EntryNotFound ? Result::NotFound : Result::Failed, error);
        });
    }

private:
    void run(QKeychain::Job *job, std::function<void(QKeychain::Error, const QString &)> finished)
    {
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [finished](QKeychain::Job *j) { finished(j->error(), j->errorString()); });
        job->setAutoDelete(true);
        // Where no keychain is available the job fails instead of storing the value in plain text.
        job->setInsecureFallback(false);
        job->setKey(m_user);
        job->start();
    }

    // The service name of the entry; m_user is the key under it.
    QString m_server;
    QString m_user;
};
}

std::unique_ptr<CredentialBackend> CredentialBackend::create(const QString &server, const QString &user)
{
    return std::make_unique<KeychainBackend>(server, user);
}
