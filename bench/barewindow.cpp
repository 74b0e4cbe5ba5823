// The yardstick for memory: a bare Qt Widgets window and nothing else, offscreen.

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(380, 180);
    window.show();
    return app.exec();
}
