#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace wisplet {

// Shows the web addresses of a text box's lines as links: underlined, in the scheme's link
// colour made readable on the box's background. Only the drawing changes: the text, and so
// what is copied or read aloud, stays the same.
class LinkHighlighter final : public QSyntaxHighlighter
{
public:
    // box: whose colours the links follow.
    LinkHighlighter(QWidget *box, QTextDocument *document);

    // The box's colours have changed.
    void followColours();
    QColor colour() const { return m_format.foreground().color(); }

protected:
    void highlightBlock(const QString &text) override;

private:
    QWidget *m_box;
    QTextCharFormat m_format;
};

} // namespace wisplet
