#include "global_config.h"

#include <QMetaObject>
#include <algorithm>

int EventBus::addListener(QObject *context, std::function<bool(const Event &)> accepts, Handler handler)
{
    const int id = m_nextId++;
    m_listeners.push_back({id, context, std::move(accepts), std::move(handler)});
    return id;
}

void EventBus::cancel(int id)
{
    std::erase_if(m_listeners, [id](const Listener &l) { return l.id == id; });
}

void EventBus::fire(std::shared_ptr<const Event> event)
{
    // Who gets it is decided now, not at delivery: a listener that starts later misses it.
    std::vector<int> ids;
    for (const Listener &l : m_listeners)
        if (l.context && l.accepts(*event))
            ids.push_back(l.id);
    if (ids.empty())
        return;
    QMetaObject::invokeMethod(
        this, [this, event, ids] { deliver(event, ids); }, Qt::QueuedConnection);
}

void EventBus::deliver(const std::shared_ptr<const Event> &event, const std::vector<int> &ids)
{
    for (int id : ids) {
        auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                               [id](const Listener &l) { return l.id == id; });
        if (it == m_listeners.end() || !it->context)
            continue; // cancelled or its owner is gone
        Handler handler = it->handler; // a handler may cancel itself while running
        handler(*event);
    }
    std::erase_if(m_listeners, [](const Listener &l) { return !l.context; });
}

EventBus &GlobalConfig::eventBus()
{
    static EventBus bus;
    return bus;
}
