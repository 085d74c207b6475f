/*
 * Keeps the session token in memory and mirrors it to the OS credential store. Each store
 * operation is a step in m_queue, and runNext() starts one only when the step before it has called
 * next, so they happen in the order they were asked for. write() and remove() change m_token at
 * once and queue the store's part; read() answers from m_token, after a keychain read when the
 * cache is Unknown. The first store error sets m_memoryOnly, and from then on steps finish without
 * the store.
 */
#include "token_store.h"
#include "log.h"

#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {
const QString kService = QStringLiteral("VorluneVPN");
const QString kKey = QStringLiteral("userToken");

// Runs a keychain job with a bounded wait; finished(error, errorText) is called exactly once.
void runJob(QKeychain::Job *job, std::function<void(QKeychain::Error, const QString &)> finished)
{
    // Shared by the copies of finish in both connections: after a timeout the job's own late
    // answer is dropped.
    auto called = std::make_shared<bool>(false);
    auto timer = new QTimer(job);
    timer->setSingleShot(true);
    auto finish = [called, finished](QKeychain::Error e, const QString &text) {
        if (std::exchange(*called, true))
            return;
        finished(e, text);
    };
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [finish](QKeychain::Job *j) { finish(j->error(), j->errorString()); });
    QObject::connect(timer, &QTimer::timeout, job, [finish] {
        finish(QKeychain::OtherError, QStringLiteral("no answer from the credential store"));
    });
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(kKey);
    timer->start(TokenStore::kKeychainWaitMs);
    job->start();
}
}

TokenStore &TokenStore::instance()
{
    static TokenStore store;
    return store;
}

void TokenStore::enqueue(Step step)
{
    m_queue.push_back(std::move(step));
    if (!m_running)
        runNext();
}

// m_running stays true during a step, so enqueue() then only appends. A step must call next
// exactly once: without it the queue stops for good, and a second call would run two steps at a
// time.
void TokenStore::runNext()
{
    if (m_queue.empty()) {
        m_running = false;
        return;
    }
    m_running = true;
    Step step = std::move(m_queue.front());
    m_queue.pop_front();
    step([this] { runNext(); });
}

void TokenStore::fallBackToMemory(const QString &reason)
{
    // One way for the whole run: steps that start after the first failure skip the store, so a
    // silent keyring costs one wait of 3000 ms, not one per operation.
    if (m_memoryOnly)
        return;
    m_memoryOnly = true;
    Log::line(QStringLiteral("Credential store unavailable (") + reason
              + QStringLiteral("); the session token is kept in memory for this run only"));
}

void TokenStore::read(QObject *context, std::function<void(const QString &)> done)
{
    if (m_cache == Cache::Loaded) {
        // Completes later, like every other read, so callers never see a re-entrant answer.
        QTimer::singleShot(0, context, [this, done] { done(m_token); });
        return;
    }
    m_readers.push_back({context, context != nullptr, std::move(done)});
    // Readers that come while Loading just join the list; three reads before the answer share one
    // keychain job.
    if (m_cache == Cache::Unknown) {
        m_cache = Cache::Loading;
        enqueue([this](std::function<void()> next) { keychainRead(std::move(next)); });
    }
}

void TokenStore::keychainRead(std::function<void()> next)
{
    auto answer = [this, next](const QString &token) {
        if (m_cache == Cache::Loading) { // a write in the meantime is newer than what we read
            m_token = token;
            m_cache = Cache::Loaded;
        }
        auto readers = std::move(m_readers);
        m_readers.clear();
        for (const Reader &r : readers)
            if (r.context || !r.owned)
                r.done(m_token);
        next();
    };
    if (m_memoryOnly) {
        answer(QString());
        return;
    }
    auto job = new QKeychain::ReadPasswordJob(kService);
    runJob(job, [job, answer, this](QKeychain::Error e, const QString &text) {
        if (e == QKeychain::NoError)
            answer(job->textData());
        else {
            // No entry just means no token was stored; the store works and stays in use.
            if (e != QKeychain::EntryNotFound)
                fallBackToMemory(text);
            answer(QString());
        }
    });
}

void TokenStore::write(const QString &token, std::function<void(bool)> done)
{
    m_token = token;
    m_cache = Cache::Loaded;
    // Keeps the text alive until the step has ended, since keychainWrite() takes a plain pointer,
    // where null means removal.
    auto value = std::make_shared<QString>(token);
    enqueue([this, value, done](std::function<void()> next) {
        keychainWrite(value.get(), done, [value, next] { next(); });
    });
}

void TokenStore::remove(std::function<void(bool)> done)
{
    m_token.clear();
    m_cache = Cache::Loaded;
    enqueue([this, done](std::function<void()> next) { keychainWrite(nullptr, done, next); });
}

void TokenStore::keychainWrite(const QString *token, std::function<void(bool)> done,
                               std::function<void()> next)
{
    auto finish = [done, next](bool ok) {
        if (done)
            done(ok);
        next();
    };
    if (m_memoryOnly) {
        finish(true);
        return;
    }
    QKeychain::Job *job;
    if (token) {
        auto w = new QKeychain::WritePasswordJob(kService);
        w->setTextData(*token);
        job = w;
    } else {
        job = new QKeychain::DeletePasswordJob(kService);
    }
    const bool removing = !token;
    runJob(job, [this, finish, removing](QKeychain::Error e, const QString &text) {
        if (e == QKeychain::NoError || (removing && e == QKeychain::EntryNotFound)) {
            finish(true);
            return;
        }
        // The value stays in memory for this run; the user stays logged in until it ends.
        fallBackToMemory(text);
        finish(true);
    });
}

void TokenStore::reload()
{
    // A read under way is left alone: with Unknown set, its answer would not be stored and its
    // readers would get the old m_token.
    if (m_cache == Cache::Loaded)
        m_cache = Cache::Unknown;
}
