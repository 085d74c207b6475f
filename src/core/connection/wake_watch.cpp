#include "wake_watch.h"
#include "base/log.h"

#include <QDBusConnection>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#else
#include <QNetworkInformation>
#endif

WakeWatch::WakeWatch(QObject *parent)
    : WakeWatch(QDBusConnection::systemBus(), parent)
{
}

WakeWatch::WakeWatch(QDBusConnection systemBus, QObject *parent)
    : QObject(parent)
{
    systemBus.connect(QStringLiteral("org.freedesktop.login1"),
                      QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    // Silent: an address's lifetime renewed by a router advertisement is news too, every few
    // minutes on some networks; the check itself says when it finds the core gone.
    connect(&m_settle, &QTimer::timeout, this, &WakeWatch::checkDue);
    watchNetwork();
}

WakeWatch::~WakeWatch()
{
#ifdef Q_OS_LINUX
    if (m_netlink >= 0)
        ::close(m_netlink);
#endif
}

void WakeWatch::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        return;
    Log::line(QStringLiteral("Resumed from suspend: checking the core"));
    emit checkDue();
}

#ifdef Q_OS_LINUX
// The kernel's own word on addresses and routes: Qt's network information would load GIO and its
// threads into the process for the same news.
void WakeWatch::watchNetwork()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    m_netlink = fd;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        alignas(nlmsghdr) char buffer[8192];
        ssize_t n;
        while ((n = ::recv(m_netlink, buffer, sizeof buffer, 0)) > 0) {
            const size_t size = size_t(n);
            for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
                auto *h = reinterpret_cast<nlmsghdr *>(buffer + at);
                if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at)
                    break;
                // An address the world can reach, or a default route: the way out may be new.
                const bool address = h->nlmsg_type == RTM_NEWADDR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg))
                                     && static_cast<const ifaddrmsg *>(NLMSG_DATA(h))->ifa_scope == RT_SCOPE_UNIVERSE;
                const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(h));
                const bool defaultRoute = h->nlmsg_type == RTM_NEWROUTE && h->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))
                                          && route->rtm_dst_len == 0 && route->rtm_table == RT_TABLE_MAIN;
                if (address || defaultRoute)
                    m_settle.start();
                at += NLMSG_ALIGN(h->nlmsg_len);
            }
        }
        if (n < 0 && errno == ENOBUFS)
            m_settle.start(); // more news than the socket held: something changed
    });
}
#else
void WakeWatch::watchNetwork()
{
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    if (reachability == QNetworkInformation::Reachability::Online)
                        m_settle.start();
                });
    }
}
#endif
