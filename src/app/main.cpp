#include "app_window_manager.h"
#include "autostart.h"
#include "desktop_shell.h"
#include "quit_signals.h"
#include "renderer_choice.h"
#include "run_ending.h"
#include "stall_probe.h"
#include "home/connection_presenter.h"
#include "single_instance.h"
#include "base/constants.h"
#include "base/log.h"
#include "shared/url_launcher.h"
#include "core_process/assets.h"
#include "connection/connection.h"
#include "core_process/core_launcher.h"
#include "connection/wake_watch.h"

#include <QCommandLineParser>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <memory>
#include <thread>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <fontconfig/fontconfig.h>
#endif

Q_IMPORT_QML_PLUGIN(VorlunePlugin)

namespace {
// The connection while the run is on; null once main has returned.
QPointer<Connection> s_connection;
}

int main(int argc, char *argv[])
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Fontconfig's configuration and caches, which the first font asks for (~10 ms), read on
    // another core while the toolkit connects to the display.
    std::thread([] { FcInit(); }).detach();
#endif
    // 1. The toolkit's binding to the platform.
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlune"));
    QCoreApplication::setApplicationName(QStringLiteral("VorluneVPN"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
    // Desktops match the window to its desktop entry by this name (Wayland shows that icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(VORLUNE_APP_ID));
    // The tray's 64 px icon: the desktop entry's icon stands for the client in docks and
    // switchers; a larger one here cost ~10 ms and 0.5 MB before the first window. Read as PNG
    // outright: a reader left to guess the format first loads every image plugin (~5 ms).
    QImageReader iconReader(Assets::path(QString::fromLatin1(DesktopShell::kAppIconKey)), "png");
    iconReader.setAutoDetectImageFormat(false);
    const QImage icon = iconReader.read();
    if (icon.isNull())
        Log::line(QStringLiteral("Window icon not read from %1: %2").arg(iconReader.fileName(), iconReader.errorString()));
    else
        QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    // The toolkit's own texts (text-field menus) in US English; the client's texts are fixed.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // A work area lower than the window (1366 x 768, or 1080 at 150 %) has it drawn smaller. The
    // software renderer paints through QPainter, which never draws below one device pixel per
    // point, so such a window is drawn with OpenGL even where that runs on the CPU.
    const QSize kWindowSize(480, 860);
    const bool drawnSmaller = AppWindowManager::fitContent(kWindowSize) < 1.0;
    if (!drawnSmaller && RendererChoice::preferSoftware()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        Log::line(QStringLiteral("No GPU render node: Qt Quick draws with its software renderer"));
    }
    QFontDatabase::addApplicationFont(Assets::path(QStringLiteral("assets/fonts/VorluneIcons.ttf")));
    UrlLauncher::setOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    // "--hidden" (the start at login) is all the client reads of its command line; anything else
    // is ignored, as a launcher's extra arguments must not keep it from starting.
    QCommandLineParser options;
    const QCommandLineOption hiddenOption(QString::fromLatin1(Autostart::kHiddenOption));
    options.addOption(hiddenOption);
    options.parse(app.arguments());
    const bool startHidden = options.isSet(hiddenOption);

    // One client per user: a second one would fight the first over the port and the proxy.
    SingleInstance single;
    if (!single.claim())
        return 0;

    // The connection of the whole run. It first undoes what a run that was killed left behind.
    Connection connection;
    ConnectionPresenter presenter(connection);
    connection.recover();
    WakeWatch wake;
    QObject::connect(&wake, &WakeWatch::checkDue, &connection, &Connection::checkCore);
    // The run ends only through here: the system proxy is cleaned and the core stopped first.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    RunEnding ending(&app, [&connection](std::function<void()> finished) { connection.shutdown(finished); },
                     Connection::kCleanWithinMs + 3 * CoreLauncher::kKillAfterMs);
    auto endRun = [&ending] { ending.begin(); };
    // The toolkit ends the process itself when the display goes away: exit(), no event loop.
    s_connection = &connection;
    std::atexit([] {
        if (s_connection)
            s_connection->endNow();
    });
    QuitSignals::install(&app, [](int signal) {
        Log::line(QStringLiteral("Signal %1: ending the run").arg(signal));
        AppWindowManager::instance().destroy();
    });

    // 2. The window manager.
    AppWindowManager &windowManager = AppWindowManager::instance();
    windowManager.ensureInitialized();
    QObject::connect(&windowManager, &WindowManager::destroyRequested, &app, endRun);

    // 4. The app root (built hidden; the start-up action shows it).
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml")); // a default only from Qt 6.5 on
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Vorlune/qml/Main.qml")));
    auto window = engine.rootObjects().isEmpty()
                      ? nullptr
                      : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    windowManager.attach(window);
    QObject::connect(&single, &SingleInstance::activationRequested, &windowManager, &AppWindowManager::raise);

    // The tray icon, the notifications and the connect at start.
    DesktopShell shell(connection, {window, [&windowManager] { windowManager.raise(); },
                                    [&windowManager] { windowManager.minimize(); }});
    QObject::connect(&shell, &DesktopShell::trayShownChanged, &windowManager, &AppWindowManager::setMinimizeToTray);
    QObject::connect(&shell, &DesktopShell::quitRequested, &windowManager, &AppWindowManager::destroy);

    // 3. Prepare the window, then the start-up action.
    windowManager.waitUntilReadyToShow({kWindowSize, true, false}, [&windowManager, &shell, startHidden] {
        windowManager.focus();
        windowManager.setResizable(false);
        windowManager.setMaximizable(false);
        windowManager.setHasShadow(true);
        windowManager.setTitleBarStyle(true, true);
        windowManager.setTitle(QStringLiteral("VorluneVPN_") + QString::fromLatin1(kAppVersion));
        if (startHidden) {
            shell.start(true);
            return;
        }
        windowManager.show();
        // After the first frame's work is queued: the tray waits for nothing of the window's.
        QTimer::singleShot(0, &shell, [&shell] { shell.start(false); });
    });

    // For the benchmark: how long the UI thread was ever kept from drawing, from the first frame.
    std::unique_ptr<StallProbe> stallProbe;
    if (qEnvironmentVariable("VORLUNE_STALL_PROBE") == QLatin1String("1")) {
        stallProbe = std::make_unique<StallProbe>();
        QObject::connect(window, &QQuickWindow::frameSwapped, stallProbe.get(), &StallProbe::start,
                         Qt::SingleShotConnection);
    }
    const int code = ending.exec();
    if (stallProbe)
        Log::line(QStringLiteral("longest UI stall: %1 ms").arg(stallProbe->longestStallMs()));
    return code;
}
