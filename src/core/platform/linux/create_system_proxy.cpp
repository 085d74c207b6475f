/*
 * Makes DesktopProxy the SystemProxy used on Linux, passing on the parent.
 */
#include "desktop_proxy.h"

SystemProxy *SystemProxy::create(QObject *parent)
{
    return new DesktopProxy(parent);
}
