#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <algorithm>

// The check that a box wraps between words, for the suites of both boxes.

inline bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Every line the box has laid out starts a word, or goes on with a word that began on the line
// before it and did not fit there; no line is wider than the box. The lines in view are laid
// out as the box drew them, the others as scrolling to them lays them out.
inline void compareWrap(QPlainTextEdit *box)
{
    box->viewport()->repaint();
    const qreal width = box->viewport()->width() - 2 * box->document()->documentMargin();
    int laidOut = 0;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        if (block.layout()->lineCount() == 0)
            box->document()->documentLayout()->blockBoundingRect(block);
        else
            ++laidOut;
        const QString text = block.text();
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Blanks at a line's end hang past it, as in any text box; a line holds one
            // character however narrow the box.
            int visibleEnd = line.textStart() + line.textLength();
            while (visibleEnd > line.textStart() && isBlank(text[visibleEnd - 1]))
                --visibleEnd;
            const qreal visible = line.cursorToX(visibleEnd) - line.cursorToX(line.textStart());
            QVERIFY2(visibleEnd - line.textStart() <= 1 || visible <= width + 0.5,
                     qPrintable(QStringLiteral("block %1, line %2 is %3 wide, the box %4")
                                    .arg(block.blockNumber())
                                    .arg(i)
                                    .arg(visible)
                                    .arg(width)));
            const int start = line.textStart();
            if (i == 0 || isBlank(text[start - 1]) || isBlank(text[start]))
                continue;
            // Inside a word: the line before holds nothing but the word's beginning.
            const QTextLine before = layout->lineAt(i - 1);
            const QStringView previous
                = QStringView(text).sliced(before.textStart(), start - before.textStart());
            QVERIFY2(std::none_of(previous.begin(), previous.end(), isBlank),
                     qPrintable(QStringLiteral("block %1 broken in a word at %2: \"%3|%4\"")
                                    .arg(block.blockNumber())
                                    .arg(start)
                                    .arg(text.mid(start - 20, 20), text.mid(start, 20))));
        }
    }
    QVERIFY(laidOut > 0);
}
