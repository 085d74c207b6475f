#pragma once
#include "fake_service.h"

#include <QJsonValue>
#include <QObject>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>

class Connection;

// What the QML tests reach of the C++ side: the fake service and the stores.
class TestSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int lastChoice READ lastChoice NOTIFY lastChoiceChanged)
public:
    TestSupport();
    ~TestSupport() override;

    // A fresh fake service that the HTTP client talks to.
    Q_INVOKABLE void resetService();
    Q_INVOKABLE void expect(const QString &method, const QString &path, int statusCode,
                            const QString &statusText, const QJsonValue &data = {});
    Q_INVOKABLE QStringList requestedPaths() const; // "GET /ssr/..."
    Q_INVOKABLE QStringList unexpected() const;
    Q_INVOKABLE bool allAnswered() const;
    Q_INVOKABLE QString serviceUrl() const; // http://127.0.0.1:<port>/ssr

    Q_INVOKABLE void setStorage(const QString &key, const QString &value);
    Q_INVOKABLE QVariant storage(const QString &key) const; // undefined when absent
    Q_INVOKABLE void clearStorage();
    Q_INVOKABLE QString token() const; // waits for the credential store

    // Opens a dialog through the same path the logic uses; the answer lands in lastChoice.
    Q_INVOKABLE void confirm(const QString &message);
    // Opens a dialog of the kind (a Dialogs::Kind); lastChoice becomes the answer that ran its
    // action (the entry, the button) or -1 when it closed without one.
    Q_INVOKABLE void ask(int kind);
    int lastChoice() const { return m_lastChoice; }
    Q_INVOKABLE QStringList openedUrls() const;
    // No browser can be started: opening an address fails.
    Q_INVOKABLE void setBrowserMissing(bool missing) { m_browserMissing = missing; }
    // The connection's configuration: a core that listens where the connection looks for it.
    Q_INVOKABLE QString listeningConfig() const;
    Q_INVOKABLE QString connectionState() const; // "Off", "On", …
    // The recent-lines panel's state in the connected look or not, without a connection.
    Q_INVOKABLE void setConnectedLook(QObject *lineState, bool connected);

signals:
    void lastChoiceChanged();

private:
    void setLastChoice(int choice);
    std::unique_ptr<FakeService> m_fake;
    int m_lastChoice = -2;
    QStringList m_opened;
    bool m_browserMissing = false;
    // The screens' connection, with a system proxy that changes nothing on this machine.
    QTemporaryDir m_scratch;
    std::unique_ptr<Connection> m_connection;
};
