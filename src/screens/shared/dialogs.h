#pragma once
#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>

// Modal dialogs asked for by the logic and drawn by the app root: the confirmation dialog, the
// single-button dialog with an image, the action sheet, and an address to copy. The answer comes back through
// respond(); -1 means dismissed ("取消", a click outside, or closed any other way).
class Dialogs : public QObject
{
    Q_OBJECT
public:
    enum Kind { Confirm, Alert, ActionSheet, Link };
    Q_ENUM(Kind)
    using Callback = std::function<void(int choice)>;

    static Dialogs &instance();

    // "取消" / "确定"; the action runs after the dialog has closed, never on 取消 or outside.
    int confirm(const QString &message, std::function<void()> action,
                const QString &title = QStringLiteral("提示"));
    // One button; the action runs after it was pressed (a click outside only closes).
    int alert(const QString &image, const QString &title, const QString &button,
              std::function<void()> action);
    // Entries from the bottom of the window; onChoice gets the entry's index, never -1.
    int actionSheet(const QString &title, const QStringList &entries, std::function<void(int)> onChoice);
    // An address shown to select, with "关闭" / "复制链接"; the dialog copies it itself, then
    // copied runs.
    int link(const QString &title, const QString &address, std::function<void()> copied);

    Q_INVOKABLE void respond(int id, int choice);
    bool isOpen(int id) const { return m_pending.contains(id); }

signals:
    void requested(int id, Dialogs::Kind kind, const QString &title, const QString &message,
                   const QString &image, const QStringList &options);
    void closed(int id);

private:
    Dialogs() = default;
    int open(Kind kind, const QString &title, const QString &message, const QString &image,
             const QStringList &options, Callback callback);

    QHash<int, Callback> m_pending;
    int m_nextId = 1;
};
