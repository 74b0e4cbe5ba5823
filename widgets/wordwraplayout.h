#pragma once

#include <QFont>
#include <QPlainTextDocumentLayout>

#include <optional>
#include <vector>

namespace widgets {

// A plain text box's layout that breaks lines between words: a line ends after a blank (a space
// or a tab), and only a word longer than a whole line is broken, where the line ends.
//
// The toolkit's own word-or-anywhere wrap looks for the end of the word at every line it lays
// out, so a word of 60,000 characters costs it time that grows with the square of its length
// (over a tenth of a second a layout). Here the line's end is reckoned from the characters'
// advances (the box's text is unshaped), and the line laid out anywhere at the width that
// ends it there: one pass over each line, whatever the words' lengths. Where the toolkit does
// not agree (a tab, a character the reckoning does not know), the line is laid out anywhere
// and, when it ends inside a word that began on it, again up to that word's start.
//
// The toolkit lays a block out with the document's text option on some paths of its own (a
// block changed in place, a look ahead before a paint); the document's option is therefore the
// cheap anywhere wrap, and a block laid out that way is laid out again here before it is drawn
// or measured.
//
// Text put at the end (a log's new lines) changes only the blocks from the one it begins in
// down; the toolkit's layout asks then for the whole view to be drawn again whenever the text
// put in ends with a line break. Here such a change asks for nothing but a new document size and
// endChanged(): the view draws the blocks from there down, and keeps what it showed above them.
class WordWrapLayout final : public QPlainTextDocumentLayout
{
    Q_OBJECT
public:
    // view: the box's viewport, whose width the lines fill, as the box sets the toolkit's.
    WordWrapLayout(QTextDocument *document, const QWidget *view);

    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // Whether a character ends a word: a line may start after it.
    static bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

signals:
    // Text was put at the end of the document: the blocks from `first` down have changed, and
    // nothing above them.
    void endChanged(const QTextBlock &first);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // Whether the block's lines are the ones this layout gives it.
    static bool isLaidOutHere(const QTextBlock &block);
    void layOut(const QTextBlock &block);

    // The advances of the code page's characters in the box's font.
    using Advances = std::vector<qreal>;
    const Advances &advancesFor(const QFont &font);
    // Where a line that starts there ends: its length, and the width to lay it out at.
    struct Cut
    {
        int length;
        qreal width;
    };
    static std::optional<Cut> cutAt(const QString &text, int start, qreal available,
                                    const Advances &advances);

    const QWidget *m_view;
    QFont m_advancesFont;
    Advances m_advances;
};

} // namespace widgets
