#pragma once
// Makes the administrator console's state known to QML.
#include "admin/admin_page_state.h"

#include <QtQml/qqmlregistration.h>

struct AdminPageStateForeign
{
    Q_GADGET
    QML_FOREIGN(AdminPageState)
    QML_NAMED_ELEMENT(AdminPageState)
};
