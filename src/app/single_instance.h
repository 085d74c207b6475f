#pragma once
#include <QObject>
#include <QString>

class QLocalServer;

// One client per user: the first start listens on a socket in a directory only this user can
// enter, later starts ask it to raise its window and then quit.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // An empty path means defaultServerPath().
    explicit SingleInstance(const QString &serverPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // "vorlune.sock" in the user's runtime directory when that is private, else in a private
    // directory in the user's cache. Empty, with *error telling why, when neither can be had:
    // a socket in a shared place would let another user stop our client from starting.
    static QString defaultServerPath(QString *error = nullptr);
    QString serverPath() const { return m_path; }

    // True when this is the first instance (it now listens) or when there is no private place to
    // listen in (then it runs unguarded). False when another one runs; it has been asked to raise
    // its window. Blocks for at most about a second; call once at start-up.
    bool claim();

signals:
    void activationRequested();

private:
    bool askRunningInstance();
    void onNewConnection();

    QString m_path;
    QString m_noPathReason; // why m_path is empty
    QLocalServer *m_server = nullptr;
};
