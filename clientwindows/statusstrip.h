#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace wisplet {

// The chat window's status strip: the server's status with "Join again", and the user's lines
// not confirmed with Resend. It is the transcript's width and as high as its texts need at any
// scale (they wrap, never cut). A screen reader is given it as a notification, whose text it
// speaks when the strip appears, and again whenever that text changes while shown.
class StatusStrip final : public QFrame
{
    Q_OBJECT
public:
    explicit StatusStrip(QWidget *parent);

    struct Content
    {
        QString server; // empty: no status line
        bool joinAgain = false;
        QString unconfirmed; // the prefix and the line or count; empty: no such line
        bool resendEnabled = false;
        bool isEmpty() const { return server.isEmpty() && unconfirmed.isEmpty(); }
        friend bool operator==(const Content &, const Content &) = default;
    };
    // Shows the content (hidden when empty), telling a screen reader of a change.
    void setContent(const Content &content);
    const Content &content() const { return m_content; }
    // The height the strip needs at this width.
    int heightFor(int width) const;
    // What a screen reader says of it: its lines.
    QString spokenText() const;
    // The room on the unconfirmed line for the line itself, at the strip's width.
    int unconfirmedRoom() const;

    QLabel *serverStatus() const { return m_server; }
    QLabel *unconfirmed() const { return m_unconfirmed; }
    QPushButton *joinAgainButton() const { return m_joinAgain; }
    QPushButton *resendButton() const { return m_resend; }

signals:
    void joinAgainClicked();
    void resendClicked();
    // A change of the text while shown, announced to a screen reader (with Qt 6.8 and later;
    // before, the strip shows itself anew).
    void announced(const QString &text);

private:
    void announce();

    Content m_content;
    QLabel *m_server;
    QLabel *m_unconfirmed;
    QPushButton *m_joinAgain;
    QPushButton *m_resend;
};

} // namespace wisplet
