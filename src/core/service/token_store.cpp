#include "token_store.h"
#include "base/log.h"

#include <QSettings>

namespace {
const QString kService = QStringLiteral("VorluneVPN");
const QString kKey = QStringLiteral("userToken");
// Set while a removal of the token is not confirmed by the credential store.
const QString kRemovalPendingKey = QStringLiteral("userTokenRemoved");

QSettings preferences()
{
    return QSettings(QStringLiteral("Vorlune"), QStringLiteral("VorluneVPN"));
}
}

TokenStore::TokenStore()
    : m_backend(CredentialBackend::create(kService, kKey))
{
    m_readTimer.setSingleShot(true);
    connect(&m_readTimer, &QTimer::timeout, this, [this] {
        Log::line(QStringLiteral("No answer from the credential store; going on without a stored session"));
        loaded(QString());
    });
}

TokenStore &TokenStore::instance()
{
    static TokenStore store;
    return store;
}

std::unique_ptr<CredentialBackend> TokenStore::setBackend(std::unique_ptr<CredentialBackend> backend)
{
    return std::exchange(m_backend, std::move(backend));
}

bool TokenStore::removalPending()
{
    return preferences().contains(kRemovalPendingKey);
}

void TokenStore::setRemovalPending(bool pending)
{
    QSettings s = preferences();
    if (pending)
        s.setValue(kRemovalPendingKey, QStringLiteral("1"));
    else
        s.remove(kRemovalPendingKey);
    s.sync();
}

void TokenStore::read(QObject *context, std::function<void(const QString &)> done)
{
    if (m_cache == Cache::Loaded) {
        // Completes later, like every other read, so callers never see a re-entrant answer.
        QTimer::singleShot(0, context ? context : this, [this, done] { done(m_token); });
        return;
    }
    m_readers.push_back({context, context != nullptr, std::move(done)});
    if (m_cache == Cache::Unknown)
        load();
}

void TokenStore::load()
{
    m_cache = Cache::Loading;
    m_readTimer.start(m_readWaitMs);
    if (removalPending()) {
        // The user logged out and the store never confirmed it: what it holds is no session.
        want(std::nullopt);
        QTimer::singleShot(0, this, [this] {
            if (m_cache == Cache::Loading)
                loaded(QString());
        });
        return;
    }
    if (m_syncing)
        m_readAfterSync = true; // so the read sees what is being written
    else
        readStore();
}

void TokenStore::readStore()
{
    const quint64 load = ++m_load;
    m_backend->read([this, load](CredentialBackend::Result result, const QString &value) {
        if (load != m_load || m_cache != Cache::Loading)
            return; // too late, or a write or removal since is newer
        if (result == CredentialBackend::Result::Failed)
            storeFailed(value);
        loaded(result == CredentialBackend::Result::Ok ? value : QString());
    });
}

void TokenStore::loaded(const QString &token)
{
    m_readTimer.stop();
    m_token = token;
    m_cache = Cache::Loaded;
    auto readers = std::exchange(m_readers, {});
    for (const Reader &r : readers)
        if (r.context || !r.owned)
            r.done(m_token);
}

void TokenStore::write(const QString &token)
{
    loaded(token);
    want(token);
}

void TokenStore::remove()
{
    setRemovalPending(true); // before anything can fail or the run can end
    loaded(QString());
    want(std::nullopt);
}

void TokenStore::want(const std::optional<QString> &token)
{
    m_wanted = token;
    m_synced = false;
    sync();
}

void TokenStore::sync()
{
    if (m_syncing || m_synced)
        return;
    m_syncing = true;
    const std::optional<QString> target = m_wanted;
    auto done = [this, target](CredentialBackend::Result result, const QString &error) {
        m_syncing = false;
        const bool ok = result == CredentialBackend::Result::Ok
                        || (!target && result == CredentialBackend::Result::NotFound);
        if (!ok)
            storeFailed(error);
        if (target != m_wanted) {
            sync(); // a newer write or removal came meanwhile
        } else if (ok) {
            m_synced = true;
            m_storeFailed = false;
            setRemovalPending(false); // the logged-out token is gone or overwritten
        } // else: tried again with the next write or removal
        if (!m_syncing && std::exchange(m_readAfterSync, false) && m_cache == Cache::Loading)
            readStore();
    };
    if (target)
        m_backend->write(*target, done);
    else
        m_backend->remove(done);
}

void TokenStore::storeFailed(const QString &error)
{
    if (std::exchange(m_storeFailed, true))
        return;
    Log::line(QStringLiteral("Credential store unavailable (") + error
              + QStringLiteral("); the session token is kept in memory and stored with its next change"));
}

void TokenStore::reload()
{
    if (m_cache == Cache::Loaded)
        m_cache = Cache::Unknown;
}
