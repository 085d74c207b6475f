/*
 * Runs the QML tests with the application's plugin, style and icon font: user settings are
 * isolated before anything else, then Qt Quick Test calls the slots of Setup by name.
 */
#include "test_env.h"
#include "test_support.h"
#include "core_process/assets.h"

#include <QFontDatabase>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(VorlunePlugin)

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(u"Material"_qs);
        QFontDatabase::addApplicationFont(Assets::path(u"assets/fonts/VorluneIcons.ttf"_qs));
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(u"qrc:/qt/qml"_qs);
        // Made for the first engine and kept, so later engines share the same connection, fake
        // service and recorded state.
        if (!m_support)
            m_support = std::make_unique<TestSupport>();
        qmlRegisterSingletonInstance("VorluneTest", 1, 0, "TestSupport", m_support.get());
    }

private:
    std::unique_ptr<TestSupport> m_support;
};

int main(int argc, char **argv)
{
    isolateUserSettings();
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "vorlune_qml", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "main.moc"
