/*
 * Each gadget here registers a class on its behalf: QML_FOREIGN names the class, and the engine
 * calls create() when QML first uses the singleton, so QML works on the same instance() object as
 * the C++ code.
 */
#pragma once
// Makes the shared objects known to QML (the overlay, dialogs, navigator); each screen's are in
// qmltypes_<screen>.h. The libraries below know nothing of QML.
#include "shared/dialogs.h"
#include "shared/navigator.h"
#include "shared/overlay.h"

#include <QJSEngine>
#include <QtQml/qqmlregistration.h>

namespace qmltypes {
template<class T>
T *shared(T &instance)
{
    // The engine takes ownership of what create() returns unless told otherwise, and would delete
    // an object that C++ still holds through instance().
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

// QML code writes DialogService for what C++ calls Dialogs.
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
