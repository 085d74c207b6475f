/*
 * Gives Windows its SystemProxy, a WinInetProxy created with the caller's parent.
 */
#include "wininet_proxy.h"

SystemProxy *SystemProxy::create(QObject *parent)
{
    return new WinInetProxy(parent);
}
