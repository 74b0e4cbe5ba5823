// A yardstick for memory, on whatever platform the environment names: the kinds of parts the
// server window is made of (a read-only plain text edit, a list, check boxes, a line edit, a
// label, a button) and one unbound QUdpSocket, with no program behind them: the least a window
// like the idle server's costs with this toolkit.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUdpSocket>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    QUdpSocket socket;
    window.resize(540, 400);
    auto *text = new QPlainTextEdit(&window);
    text->setGeometry(8, 8, 380, 340);
    text->setReadOnly(true);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    (new QListWidget(&window))->setGeometry(396, 8, 136, 200);
    (new QCheckBox(QStringLiteral("Guard Users"), &window))->setGeometry(396, 216, 136, 20);
    (new QCheckBox(QStringLiteral("Idle Limit"), &window))->setGeometry(396, 240, 136, 20);
    (new QLineEdit(QStringLiteral("5"), &window))->setGeometry(396, 264, 40, 22);
    (new QLabel(QStringLiteral("minutes"), &window))->setGeometry(440, 264, 90, 22);
    (new QPushButton(QStringLiteral("&Listen"), &window))->setGeometry(396, 300, 136, 28);
    window.show();
    return app.exec();
}
