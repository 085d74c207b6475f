/*
 * Keeps a table of unanswered dialogs, keyed by id, between the request to draw one and the user's
 * answer. The public methods wrap the caller's action in a callback that filters the choice, and
 * open() stores it and emits requested(). respond() takes it out again, emits closed() and queues
 * the callback on the event loop.
 */
#include "dialogs.h"

#include <QMetaObject>

Dialogs &Dialogs::instance()
{
    static Dialogs dialogs;
    return dialogs;
}

int Dialogs::open(Kind kind, const QString &title, const QString &message, const QString &image,
                  const QStringList &options, Callback callback)
{
    const int id = m_nextId++;
    // Stored before the signal goes out, so a receiver that answers while handling requested()
    // already finds its entry.
    m_pending.insert(id, std::move(callback));
    emit requested(id, kind, title, message, image, options);
    return id;
}

void Dialogs::respond(int id, int choice)
{
    // Taking the entry out makes the first answer the only one: a second respond() with the same
    // id, or an unknown id, gets an empty callback and returns.
    Callback callback = m_pending.take(id);
    if (!callback)
        return; // answered already
    emit closed(id);
    // The dialog is gone before its action runs.
    QMetaObject::invokeMethod(this, [callback, choice] { callback(choice); }, Qt::QueuedConnection);
}

int Dialogs::confirm(const QString &message, std::function<void()> action, const QString &title)
{
    return open(Confirm, title, message, {}, {QStringLiteral("取消"), QStringLiteral("确定")},
                [action = std::move(action)](int choice) {
                    // The choice is the position in the options list: 0 is "取消", 1 is "确定", and -1
                    // is a dismissal, so only 1 runs the action.
                    if (choice == 1 && action)
                        action();
                });
}

int Dialogs::alert(const QString &image, const QString &title, const QString &button,
                   std::function<void()> action)
{
    return open(Alert, title, {}, image, {button}, [action = std::move(action)](int choice) {
        if (choice == 0 && action)
            action();
    });
}

int Dialogs::link(const QString &title, const QString &address, std::function<void()> copied)
{
    return open(Link, title, address, {}, {QStringLiteral("关闭"), QStringLiteral("复制链接")},
                [copied = std::move(copied)](int choice) {
                    if (choice == 1 && copied)
                        copied();
                });
}

int Dialogs::actionSheet(const QString &title, const QStringList &entries,
                         std::function<void(int)> onChoice)
{
    // The entry count is captured for the range check: with three entries, choices 0 to 2 pass and
    // -1 or 3 is ignored.
    return open(ActionSheet, title, {}, {}, entries,
                [n = entries.size(), onChoice = std::move(onChoice)](int choice) {
                    if (choice >= 0 && choice < n && onChoice)
                        onChoice(choice);
                });
}
