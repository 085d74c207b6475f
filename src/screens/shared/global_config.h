#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

// Base of everything carried by the app-wide bus.
class Event
{
public:
    virtual ~Event() = default;
};

// App-wide event bus: fire() never calls listeners itself; each event is delivered later on the
// event loop, once, in firing order, to the listeners of its type that were listening when it was
// fired.
class EventBus : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const Event &)>;

    // A subscription ends when the returned id is cancelled or the context object is destroyed.
    template<class E>
    int on(QObject *context, std::function<void(const E &)> listener)
    {
        return addListener(
            context, [](const Event &e) { return dynamic_cast<const E *>(&e) != nullptr; },
            [l = std::move(listener)](const Event &e) { l(static_cast<const E &>(e)); });
    }
    void cancel(int id);
    void fire(std::shared_ptr<const Event> event);
    template<class E, class... Args>
    void fire(Args &&...args) { fire(std::make_shared<const E>(std::forward<Args>(args)...)); }

private:
    struct Listener
    {
        int id;
        QPointer<QObject> context;
        std::function<bool(const Event &)> accepts;
        Handler handler;
    };
    int addListener(QObject *context, std::function<bool(const Event &)> accepts, Handler handler);
    void deliver(const std::shared_ptr<const Event> &event, const std::vector<int> &ids);

    std::vector<Listener> m_listeners;
    int m_nextId = 1;
};

namespace GlobalConfig {
EventBus &eventBus();
}
