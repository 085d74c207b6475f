#pragma once
// Makes the core library's objects known to QML; the core itself knows nothing of QML.
#include "connection/connection.h"
#include "home/logo_bar_state.h"
#include "home/my_home_page_state.h"
#include "login/login_page_state.h"
#include "shared/dialogs.h"
#include "shared/navigator.h"
#include "shared/overlay.h"

#include <QJSEngine>
#include <QtQml/qqmlregistration.h>

namespace qmltypes {
template<class T>
T *shared(T &instance)
{
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}
}

struct ToastForeign
{
    Q_GADGET
    QML_FOREIGN(Overlay)
    QML_NAMED_ELEMENT(Toast)
    QML_SINGLETON
public:
    static Overlay *create(QQmlEngine *, QJSEngine *) { return qmltypes::shared(Overlay::instance()); }
};

struct NoticeBarForeign
{
    Q_GADGET
    QML_FOREIGN(NoticeBar)
    QML_NAMED_ELEMENT(NoticeBar)
    QML_SINGLETON
public:
    static NoticeBar *create(QQmlEngine *, QJSEngine *) { return qmltypes::shared(NoticeBar::instance()); }
};

struct DialogServiceForeign
{
    Q_GADGET
    QML_FOREIGN(Dialogs)
    QML_NAMED_ELEMENT(DialogService)
    QML_SINGLETON
public:
    static Dialogs *create(QQmlEngine *, QJSEngine *) { return qmltypes::shared(Dialogs::instance()); }
};

struct NavigatorForeign
{
    Q_GADGET
    QML_FOREIGN(Navigator)
    QML_NAMED_ELEMENT(Navigator)
    QML_SINGLETON
public:
    static Navigator *create(QQmlEngine *, QJSEngine *) { return qmltypes::shared(Navigator::instance()); }
};

// The connection of the run, bound directly by whatever shows it.
struct VpnConnectionForeign
{
    Q_GADGET
    QML_FOREIGN(Connection)
    QML_NAMED_ELEMENT(VpnConnection)
    QML_SINGLETON
public:
    static Connection *create(QQmlEngine *, QJSEngine *) { return qmltypes::shared(Connection::instance()); }
};

struct MyHomePageStateForeign
{
    Q_GADGET
    QML_FOREIGN(MyHomePageState)
    QML_NAMED_ELEMENT(MyHomePageState)
};

struct LoginPageStateForeign
{
    Q_GADGET
    QML_FOREIGN(LoginPageState)
    QML_NAMED_ELEMENT(LoginPageState)
};

struct LogoBarStateForeign
{
    Q_GADGET
    QML_FOREIGN(LogoBarState)
    QML_NAMED_ELEMENT(LogoBarState)
};
