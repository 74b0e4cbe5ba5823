#pragma once

#include "logtextbox.h"
#include "readingplace.h"
#include "sessionlog.h"
#include "transcript.h"

#include <QObject>

#include <optional>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace widgets {
class Desktop;
}

namespace wisplet {

class Clock;

// What the chat window draws over and beside its transcript, and the session kept behind it,
// none of it in the transcript's text (a copy and a screen reader have the text alone):
//   - a marker line under the last line read when the window lost the focus, and the count of
//     unread lines in the title while it is in the background;
//   - the lines that name the user highlighted;
//   - the arrival times in a gutter at the left (the transcript's context menu turns it on and
//     off, for the run);
//   - a link's address as its tooltip;
//   - with Auto Scroll off, a notice over the bottom edge of how many lines arrived below the
//     view: a click on it, or End, goes there;
//   - Ctrl+F: a find bar over the bottom edge that finds text in the whole session, the lines
//     the transcript no longer holds told in the bar itself;
//   - Ctrl+S, "Save Transcript…": the session written to a file the user picks.
class TranscriptView final : public QObject,
                             private Transcript::Listener,
                             private widgets::LogTextBox::Decoration
{
    Q_OBJECT
public:
    // window: whose title counts the unread lines, and whose focus tells when the user left;
    // desktop: the file to save to; clock: when each line arrived, and when it is saved.
    TranscriptView(widgets::LogTextBox *box, Transcript &transcript, QWidget *window,
                   QCheckBox *autoScroll, widgets::Desktop &desktop, Clock &clock);
    ~TranscriptView() override;

    const SessionLog &session() const { return m_log; }
    const ReadingPlace &place() const { return m_place; }
    bool showsTimes() const;

    // The last line shown names the user.
    void namesUser();
    void openFind();
    void findNext(bool forward);
    void save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Transcript::Listener
    void replaced(QStringView text) override;
    void appended(QStringView text) override;
    // LogTextBox::Decoration
    void paintOver(QPainter &painter, const QRect &exposed) override;

    void buildFindBar();
    void buildNotice();
    void showContextMenu(const QPoint &at);
    void setShowTimes(bool shown);
    void paintGutter();
    void afterSync();
    void showBelow();
    void goToEnd();
    void placeOverlays();
    void updateTitle();
    // Where a place of a kept line stands in the box: its first character's position.
    int boxPosition(const SessionLog::Line &line, qsizetype at) const;
    void showMatch(const SessionLog::Match &match, bool wrapped);
    void closeFind();

    widgets::LogTextBox *m_box;
    Transcript &m_transcript;
    QWidget *m_window;
    QCheckBox *m_autoScroll;
    widgets::Desktop &m_desktop;
    Clock &m_clock;
    QString m_title; // the window's own, without the count
    bool m_settingTitle = false;
    std::optional<qint64> m_markerAtSync; // the marker as the last sync left it
    bool m_startedOver = false; // since the last sync
    SessionLog m_log;
    ReadingPlace m_place;

    QWidget *m_gutter = nullptr;
    QAction *m_timesAction = nullptr;
    QPushButton *m_notice = nullptr;
    QFrame *m_findBar = nullptr;
    QLineEdit *m_findText = nullptr;
    QCheckBox *m_findCase = nullptr;
    QLabel *m_findResult = nullptr;
    std::optional<SessionLog::Match> m_match;
};

} // namespace wisplet
