#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace wisplet {

// Shows the web addresses of a text box's lines as links: underlined, in the scheme's link
// colour made readable on the box's background. Only the drawing changes: the text, and so
// what is copied or read aloud, stays the same.
class LinkHighlighter final : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    // box: whose colours the links follow.
    LinkHighlighter(QWidget *box, QTextDocument *document);

    // The box's colours have changed.
    void followColours();
    // The lines from the place `from` to `to` (places as the transcript counts them: the
    // characters before that are not line breaks) were said before the user joined: drawn
    // greyed. from == to: none.
    void setEarlier(qsizetype from, qsizetype to);
    QColor earlierColour() const { return m_earlierFormat.foreground().color(); }
    QColor colour() const { return m_format.foreground().color(); }

protected:
    void highlightBlock(const QString &text) override;

private:
    QWidget *m_box;
    QTextCharFormat m_format;
    QTextCharFormat m_earlierFormat;
    qsizetype m_earlierFrom = 0;
    qsizetype m_earlierTo = 0;
};

} // namespace wisplet
