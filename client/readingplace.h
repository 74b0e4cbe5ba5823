#pragma once

#include <QString>

#include <optional>

namespace wisplet {

// Where the user left off, and what came since. The lines are the session's, by number.
//   - When the chat window loses the focus, the marker goes under the last line shown: the
//     lines after it are new. It stays there while the user reads on; it moves only when the
//     window is left again.
//   - While the window is in the background, every line shown is unread, and the title counts
//     them; back in front, none is.
//   - While the view is not kept at the end (the user reads back: Auto Scroll is off), the
//     lines shown since the view last showed the end are below it.
class ReadingPlace
{
public:
    // A line was shown: its number.
    void shown(qint64 line);
    // The window lost the focus, or got it back.
    void left();
    void back();
    bool isAway() const { return m_away; }

    // The last line read, when lines came after it: the marker is drawn under it.
    std::optional<qint64> marker() const;
    qint64 unread() const { return m_unread; }
    // The window's title: "(3) " before it while lines are unread.
    QString title(const QString &title) const;

    // Whether each change shows the end (Auto Scroll); the view shows the end now.
    void setFollowing(bool following);
    void viewAtEnd();
    qint64 below() const { return m_below; }
    // The notice over the view's bottom edge: "3 new lines below"; empty when none is.
    QString belowText() const;

private:
    qint64 m_last = -1; // the last line shown
    qint64 m_marker = -1;
    bool m_away = false;
    qint64 m_unread = 0;
    bool m_following = true;
    qint64 m_below = 0;
};

} // namespace wisplet
