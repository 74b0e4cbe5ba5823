#include "fieldchoices.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyle>

namespace widgets {

namespace {
constexpr int ValueRole = Qt::UserRole;
}

FieldChoices::FieldChoices(QLineEdit *field, const QString &name)
    : QObject(field)
    , m_field(field)
    , m_model(new QStandardItemModel(this))
    , m_list(new QCompleter(m_model, this))
    , m_open(new QAction(name, this))
{
    // The list is opened on request only: set as the field's completer, it would open at
    // every key the user types.
    m_list->setWidget(m_field);
    m_list->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_list->setCompletionRole(ValueRole);
    m_list->setMaxVisibleItems(8);
    // An entry too long for the screen keeps both its ends: the end is what it chooses.
    m_list->popup()->setTextElideMode(Qt::ElideMiddle);
    connect(m_list, qOverload<const QString &>(&QCompleter::activated), this,
            &FieldChoices::choose);

    m_open->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    m_open->setToolTip(name + QStringLiteral(" (")
                       + m_open->shortcut().toString(QKeySequence::NativeText) + u')');
    m_open->setShortcutContext(Qt::WidgetShortcut);
    m_open->setVisible(false);
    connect(m_open, &QAction::triggered, this, &FieldChoices::open);
    m_field->addAction(m_open, QLineEdit::TrailingPosition);
    paintButton();
    m_field->installEventFilter(this);
}

void FieldChoices::setChoices(const QList<FieldChoice> &choices)
{
    const bool wasOpen = isOpen();
    const QString current = m_list->popup()->currentIndex().data(ValueRole).toString();
    m_model->clear();
    for (const FieldChoice &choice : choices) {
        auto *item = new QStandardItem(choice.text);
        item->setData(choice.value, ValueRole);
        item->setToolTip(choice.text);
        item->setEditable(false);
        m_model->appendRow(item);
    }
    m_open->setVisible(!choices.isEmpty());
    if (choices.isEmpty()) {
        m_list->popup()->hide();
    } else if (wasOpen) {
        // The list as it is now, with the entry the user was on still current.
        open();
        const QModelIndexList same = m_list->completionModel()->match(
            m_list->completionModel()->index(0, 0), ValueRole, current, 1, Qt::MatchExactly);
        if (!same.isEmpty())
            m_list->popup()->setCurrentIndex(same.first());
    }
}

void FieldChoices::open()
{
    if (m_model->rowCount() == 0)
        return;
    m_list->setCompletionPrefix(m_field->text());
    QAbstractItemView *view = m_list->popup();
    // At least as wide as its longest entry: a server's name is longer than an address.
    view->setMinimumWidth(
        std::max(m_field->width(), view->sizeHintForColumn(0) + view->frameWidth() * 2));
    m_list->complete();
    if (!view->currentIndex().isValid())
        view->setCurrentIndex(m_list->completionModel()->index(0, 0));
}

bool FieldChoices::isOpen() const
{
    return m_list->popup()->isVisible();
}

QAbstractItemView *FieldChoices::listView() const
{
    return m_list->popup();
}

void FieldChoices::choose(const QString &value)
{
    m_field->setText(value);
    m_field->setFocus(Qt::PopupFocusReason);
}

bool FieldChoices::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field
        && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        paintButton();
    return QObject::eventFilter(watched, event);
}

// A down arrow in the field's text colour, so that it reads on a dark scheme as on a light one.
void FieldChoices::paintButton()
{
    const int size = m_field->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_field);
    const qreal ratio = m_field->devicePixelRatioF();
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_field->palette().color(QPalette::Text));
    const qreal edge = size / 4.0;
    painter.drawPolygon(QPolygonF({ QPointF(edge, size * 0.375), QPointF(size - edge, size * 0.375),
                                    QPointF(size / 2.0, size * 0.6875) }));
    painter.end();
    m_open->setIcon(QIcon(pixmap));
}

} // namespace widgets
