/*
 * Gives macOS its SystemProxy, a NetworkSetupProxy created with the caller's parent.
 */
#include "networksetup_proxy.h"

SystemProxy *SystemProxy::create(QObject *parent)
{
    return new NetworkSetupProxy(parent);
}
