// The yardstick for memory: a bare Qt Widgets window and nothing else, on whatever platform the
// environment names.

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(380, 180);
    window.show();
    return app.exec();
}
