#pragma once

#include <QPlainTextDocumentLayout>

namespace widgets {

// A plain text box's layout that breaks lines between words: a line ends after a blank (a space
// or a tab), and only a word longer than a whole line is broken, where the line ends.
//
// The toolkit's own word-or-anywhere wrap looks for the end of the word at every line it lays
// out, so a word of 60,000 characters costs it time that grows with the square of its length
// (over a tenth of a second a layout). Here each line is laid out anywhere, which costs only
// the line, and then, when it ends inside a word that began on it, laid out again up to that
// word's start: two passes over each line at most, whatever the words' lengths.
//
// The toolkit lays a block out with the document's text option on some paths of its own (a
// block changed in place, a look ahead before a paint); the document's option is therefore the
// cheap anywhere wrap, and a block laid out that way is laid out again here before it is drawn
// or measured.
class WordWrapLayout final : public QPlainTextDocumentLayout
{
    Q_OBJECT
public:
    // view: the box's viewport, whose width the lines fill, as the box sets the toolkit's.
    WordWrapLayout(QTextDocument *document, const QWidget *view);

    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // Whether a character ends a word: a line may start after it.
    static bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // Whether the block's lines are the ones this layout gives it.
    static bool isLaidOutHere(const QTextBlock &block);
    void layOut(const QTextBlock &block);

    const QWidget *m_view;
};

} // namespace widgets
