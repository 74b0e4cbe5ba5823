#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace wisplet {

// Up and Down in the message box: the lines sent in this run, newest last, without the line
// break that sent them (at most MostLines, and a line like the one before it once). Up goes back
// from the text being typed, which Down comes back to in the end.
class LineRecall
{
public:
    static constexpr qsizetype MostLines = 100;

    // A line sent, as the box held it; browsing starts again from the newest.
    void sent(QString line);
    // The line before the one shown, the text being typed kept the first time; none when there
    // is nothing older.
    std::optional<QString> up(const QString &shown);
    // The line after the one shown, and at the end the text that was being typed; none when not
    // browsing.
    std::optional<QString> down();

private:
    QStringList m_lines;
    qsizetype m_at = -1; // the line shown; -1: the text being typed
    QString m_typing;
};

} // namespace wisplet
