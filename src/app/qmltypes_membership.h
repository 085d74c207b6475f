/*
 * Registers both states as ordinary elements rather than singletons, so two declarations in QML
 * give two separate objects.
 */
#pragma once
// Makes the membership states known to QML.
#include "membership/user_time_state.h"
#include "membership/vpn_package_page_state.h"

#include <QtQml/qqmlregistration.h>

struct UserTimeStateForeign
{
    Q_GADGET
    QML_FOREIGN(UserTimeState)
    QML_NAMED_ELEMENT(UserTimeState)
};

struct VPNPackagePageStateForeign
{
    Q_GADGET
    QML_FOREIGN(VPNPackagePageState)
    QML_NAMED_ELEMENT(VPNPackagePageState)
};
