// The floor of the start-up benchmark: a bare Qt Quick window of the client's size and style
// with one Chinese label, started the way the client starts.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 480; height: 860; visible: true
    title: "VorluneVPN_bare"
    Material.theme: Material.Light
    Material.primary: "#FFEB3B"
    Label { anchors.centerIn: parent; text: "加速器" }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
