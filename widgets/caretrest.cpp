#include "caretrest.h"

#include <QApplication>
#include <QStyleHints>
#include <QWidget>

namespace widgets {

CaretRest::CaretRest(QObject *parent)
    : QObject(parent)
    , m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_rest.setSingleShot(true);
    m_rest.setInterval(RestAfterMs);
    connect(&m_rest, &QTimer::timeout, this, &CaretRest::rest);
    qApp->installEventFilter(this);
    m_rest.start();
}

CaretRest::~CaretRest()
{
    qApp->removeEventFilter(this);
    if (m_resting)
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CaretRest::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::wake()
{
    m_rest.start();
    if (!std::exchange(m_resting, false))
        return;
    // The fields take the pace anew from the toolkit's hint, at once.
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

void CaretRest::rest()
{
    m_rest.stop();
    if (std::exchange(m_resting, true))
        return;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

} // namespace widgets
