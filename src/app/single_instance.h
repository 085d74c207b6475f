#pragma once
#include <QObject>
#include <QString>

class QLocalServer;

// One client per user: the first start listens on a socket in the user's runtime directory,
// later starts ask it to raise its window and then quit.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // An empty path means the default one in the per-user runtime directory.
    explicit SingleInstance(const QString &serverPath = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultServerPath();
    QString serverPath() const { return m_path; }

    // True when this is the first instance (it now listens). False when another one runs; it has
    // been asked to raise its window. Blocks for at most about a second; call once at start-up.
    bool claim();

signals:
    void activationRequested();

private:
    bool askRunningInstance();
    void onNewConnection();

    QString m_path;
    QLocalServer *m_server = nullptr;
};
