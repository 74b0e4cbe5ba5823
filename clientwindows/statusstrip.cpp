#include "statusstrip.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace wisplet {

namespace {

// The strip as a screen reader sees it: a notification named by its text. Orca, for one,
// speaks a notification when it shows; a plain frame of labels it ignores.
class StripAccessible final : public QAccessibleWidget
{
public:
    explicit StripAccessible(StatusStrip *strip)
        : QAccessibleWidget(strip, QAccessible::Notification)
    { }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const StatusStrip *>(widget())->spokenText();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *stripFactory(const QString &, QObject *object)
{
    if (auto *strip = qobject_cast<StatusStrip *>(object))
        return new StripAccessible(strip);
    return nullptr;
}

QPushButton *stripButton(const QString &caption, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    // As narrow as its caption: the strip is the transcript's width.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(caption)
                          + 4 * button->fontMetrics().averageCharWidth());
    return button;
}

} // namespace

StatusStrip::StatusStrip(QWidget *parent)
    : QFrame(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(stripFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("StatusStrip"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("Status"));
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(4, 2, 2, 2);
    layout->setVerticalSpacing(2);
    m_server = new QLabel(this);
    m_server->setObjectName(QStringLiteral("lblServerStatus"));
    m_server->setWordWrap(true);
    m_unconfirmed = new QLabel(this);
    m_unconfirmed->setObjectName(QStringLiteral("lblUnconfirmed"));
    m_unconfirmed->setWordWrap(true);
    m_joinAgain = stripButton(QStringLiteral("&Join again"), QStringLiteral("cmdJoinAgain"), this);
    m_joinAgain->setAccessibleName(QStringLiteral("Join again"));
    m_joinAgain->setToolTip(QStringLiteral("Join the server again now"));
    m_resend = stripButton(QStringLiteral("&Resend"), QStringLiteral("cmdResend"), this);
    m_resend->setAccessibleName(QStringLiteral("Resend"));
    m_resend->setToolTip(QStringLiteral("Send the lines not confirmed again"));
    connect(m_joinAgain, &QPushButton::clicked, this, &StatusStrip::joinAgainClicked);
    connect(m_resend, &QPushButton::clicked, this, &StatusStrip::resendClicked);
    layout->addWidget(m_server, 0, 0);
    layout->addWidget(m_joinAgain, 0, 1, Qt::AlignTop);
    layout->addWidget(m_unconfirmed, 1, 0);
    layout->addWidget(m_resend, 1, 1, Qt::AlignTop);
    layout->setColumnStretch(0, 1);
    hide();
}

void StatusStrip::setContent(const Content &content)
{
    if (content == m_content)
        return;
    const QString spokenBefore = spokenText();
    m_content = content;
    m_server->setText(content.server);
    m_server->setVisible(!content.server.isEmpty());
    m_joinAgain->setVisible(!content.server.isEmpty() && content.joinAgain);
    m_unconfirmed->setText(content.unconfirmed);
    m_unconfirmed->setVisible(!content.unconfirmed.isEmpty());
    m_resend->setVisible(!content.unconfirmed.isEmpty());
    m_resend->setEnabled(content.resendEnabled);
    const bool wasShown = !isHidden();
    if (wasShown && !content.isEmpty() && spokenText() != spokenBefore)
        announce();
    else
        setVisible(!content.isEmpty()); // shown, the reader hears of it and reads its name
}

void StatusStrip::announce()
{
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent said(this, spokenText());
    QAccessible::updateAccessibility(&said);
    emit announced(spokenText());
#else
    // No announcements before Qt 6.8: a notification shown anew is spoken anew. Both happen
    // in one go, with nothing painted between, and the focus stays where it was.
    QWidget *focused = focusWidget();
    const bool hadFocus = focused && focused->hasFocus();
    setUpdatesEnabled(false);
    hide();
    show();
    setUpdatesEnabled(true);
    if (hadFocus && focused->isVisible())
        focused->setFocus();
#endif
}

QString StatusStrip::spokenText() const
{
    QStringList lines;
    if (!m_content.server.isEmpty())
        lines.append(m_content.server);
    if (!m_content.unconfirmed.isEmpty())
        lines.append(m_content.unconfirmed);
    return lines.join(QStringLiteral(" "));
}

int StatusStrip::heightFor(int width) const
{
    QLayout *grid = layout();
    grid->activate();
    return grid->hasHeightForWidth() ? grid->totalHeightForWidth(width)
                                     : grid->totalSizeHint().height();
}

int StatusStrip::unconfirmedRoom() const
{
    const QMargins margins = layout()->contentsMargins();
    return width() - margins.left() - margins.right() - 2 * frameWidth() - layout()->spacing()
        - m_resend->width() - m_unconfirmed->fontMetrics().averageCharWidth();
}

} // namespace wisplet
