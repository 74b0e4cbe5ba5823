#include "transcriptview.h"

#include "clientclock.h"
#include "desktop.h"
#include "readablecolours.h"
#include "weblinks.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QToolButton>
#include <QToolTip>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wisplet {

namespace {

const QString TimeFormat = QStringLiteral("HH:mm:ss");

// The blocks in view, top to bottom, with their places in the viewport.
template<typename Visit>
void forBlocksInView(const widgets::LogTextBox *box, Visit visit)
{
    const int bottom = box->viewport()->height();
    for (QTextBlock block = box->firstShownBlock(); block.isValid(); block = block.next()) {
        const QRectF rect = box->blockRect(block);
        if (rect.top() > bottom)
            break;
        if (block.isVisible())
            visit(block, rect);
    }
}

} // namespace

TranscriptView::TranscriptView(widgets::LogTextBox *box, Transcript &transcript, QWidget *window,
                               QCheckBox *autoScroll, widgets::Desktop &desktop, Clock &clock)
    : QObject(box)
    , m_box(box)
    , m_transcript(transcript)
    , m_window(window)
    , m_autoScroll(autoScroll)
    , m_desktop(desktop)
    , m_clock(clock)
    , m_title(window->windowTitle())
{
    setObjectName(QStringLiteral("TranscriptView"));
    m_transcript.setListener(this);
    m_box->setDecoration(this);

    m_gutter = new QWidget(m_box);
    m_gutter->setObjectName(QStringLiteral("TimesGutter"));
    m_gutter->hide();
    m_gutter->installEventFilter(this);
    connect(m_box, &QPlainTextEdit::updateRequest, this, [this] {
        if (m_gutter->isVisible())
            m_gutter->update();
    });

    m_timesAction = new QAction(QStringLiteral("Show Arrival &Times"), this);
    m_timesAction->setObjectName(QStringLiteral("actShowTimes"));
    m_timesAction->setCheckable(true);
    connect(m_timesAction, &QAction::toggled, this, &TranscriptView::setShowTimes);
    m_box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_box, &QWidget::customContextMenuRequested, this, &TranscriptView::showContextMenu);

    auto *find = new QAction(QStringLiteral("&Find…"), this);
    find->setObjectName(QStringLiteral("actFind"));
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, &TranscriptView::openFind);
    auto *next = new QAction(QStringLiteral("Find Next"), this);
    next->setShortcut(QKeySequence::FindNext);
    next->setShortcutContext(Qt::WindowShortcut);
    connect(next, &QAction::triggered, this, [this] { findNext(true); });
    auto *previous = new QAction(QStringLiteral("Find Previous"), this);
    previous->setShortcut(QKeySequence::FindPrevious);
    previous->setShortcutContext(Qt::WindowShortcut);
    connect(previous, &QAction::triggered, this, [this] { findNext(false); });
    auto *save = new QAction(QStringLiteral("&Save Transcript…"), this);
    save->setObjectName(QStringLiteral("actSave"));
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::WindowShortcut);
    connect(save, &QAction::triggered, this, &TranscriptView::save);
    m_window->addActions({ find, next, previous, save });

    buildNotice();
    buildFindBar();

    m_place.setFollowing(m_autoScroll->isChecked());
    connect(m_autoScroll, &QCheckBox::toggled, this, [this](bool checked) {
        m_place.setFollowing(checked);
        showBelow();
    });
    connect(m_box->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_box->isSyncing() && m_box->showsEnd()) {
            m_place.viewAtEnd();
            showBelow();
        }
    });
    connect(m_box, &widgets::LogTextBox::synced, this, &TranscriptView::afterSync);

    m_window->installEventFilter(this);
    m_box->installEventFilter(this);
    m_box->viewport()->installEventFilter(this);
}

TranscriptView::~TranscriptView()
{
    m_transcript.setListener(nullptr);
    m_box->setDecoration(nullptr);
    m_box->setGutterWidth(0);
    // What it drew with goes with it; its actions are its own.
    delete m_gutter;
    delete m_notice;
    delete m_findBar;
}

void TranscriptView::replaced(QStringView text)
{
    m_log.replaced(text);
    m_startedOver = true;
}

void TranscriptView::appended(QStringView text)
{
    m_log.appended(text, m_clock.localNow());
    m_place.shown(m_log.end() - 1);
    if (m_place.isAway())
        updateTitle();
    showBelow();
}

void TranscriptView::namesUser()
{
    m_log.markNamesUser();
}

bool TranscriptView::showsTimes() const
{
    return m_timesAction->isChecked();
}

void TranscriptView::afterSync()
{
#if defined(__GLIBC__)
    // The box has let go of the text it started over from: the pages that leaves free go back
    // to the system, which the allocator would otherwise keep until the heap's top is free.
    if (std::exchange(m_startedOver, false))
        malloc_trim(0);
#endif
    if (m_box->showsEnd())
        m_place.viewAtEnd();
    showBelow();
    // The box draws the lines a sync brought and moves what it scrolled, the marks over them
    // with it; only a marker that came or moved meanwhile is drawn again where the box drew none.
    if (m_place.marker() != m_markerAtSync) {
        m_markerAtSync = m_place.marker();
        m_box->viewport()->update();
    }
}

void TranscriptView::updateTitle()
{
    const QString title = m_place.title(m_title);
    if (m_window->windowTitle() != title) {
        m_settingTitle = true;
        m_window->setWindowTitle(title);
        m_settingTitle = false;
    }
}

// The marker, and the lines that name the user.
void TranscriptView::paintOver(QPainter &painter, const QRect &exposed)
{
    const QPalette &palette = m_box->palette();
    const QColor base = palette.color(QPalette::Base);
    QColor mention = widgets::readableOn(palette.color(QPalette::Highlight), base);
    const QColor bar = mention;
    mention.setAlpha(48);
    const QColor marker = widgets::readableOn(QColor(214, 40, 40), base);
    const std::optional<qint64> markedLine = m_place.marker();
    const SessionLog::Line *marked = markedLine ? m_log.line(*markedLine) : nullptr;
    const qsizetype markerBlock
        = marked && m_log.inBox(*marked) ? marked->firstBlock + marked->blocks - 1 : -1;
    const int width = m_box->viewport()->width();
    forBlocksInView(m_box, [&](const QTextBlock &block, const QRectF &rect) {
        const QRect row(0, int(rect.top()), width, int(rect.height()));
        if (!row.intersects(exposed))
            return;
        const SessionLog::Line *line = m_log.lineAtBlock(block.blockNumber());
        if (line && line->namesUser) {
            painter.fillRect(row, mention);
            painter.fillRect(QRect(row.left(), row.top(), 3, row.height()), bar);
        }
        if (block.blockNumber() == markerBlock)
            painter.fillRect(QRect(0, row.bottom() - 1, width, 2), marker);
    });
}

void TranscriptView::paintGutter()
{
    QPainter painter(m_gutter);
    const QPalette &palette = m_box->palette();
    painter.fillRect(m_gutter->rect(), palette.color(QPalette::Window));
    painter.setPen(palette.color(QPalette::WindowText));
    painter.setFont(m_box->font());
    const int top = m_box->viewport()->y() - m_gutter->y();
    forBlocksInView(m_box, [&](const QTextBlock &block, const QRectF &rect) {
        const SessionLog::Line *line = m_log.lineAtBlock(block.blockNumber());
        if (!line || line->firstBlock != block.blockNumber())
            return;
        const QTextLine first
            = block.layout()->lineCount() > 0 ? block.layout()->lineAt(0) : QTextLine();
        const int height = first.isValid() ? int(first.height()) : int(rect.height());
        painter.drawText(QRect(0, top + int(rect.top()), m_gutter->width() - 3, height),
                         Qt::AlignRight | Qt::AlignVCenter, line->arrived.toString(TimeFormat));
    });
}

void TranscriptView::setShowTimes(bool shown)
{
    const int width
        = shown ? m_box->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 6 : 0;
    m_box->setGutterWidth(width);
    m_gutter->setVisible(shown);
    placeOverlays();
}

void TranscriptView::showContextMenu(const QPoint &at)
{
    QMenu *menu = m_box->createStandardContextMenu(at);
    menu->addSeparator();
    menu->addAction(m_timesAction);
    for (QAction *action : m_window->actions()) {
        if (!action->objectName().isEmpty())
            menu->addAction(action);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_box->viewport()->mapToGlobal(at));
}

void TranscriptView::buildNotice()
{
    m_notice = new QPushButton(m_box);
    m_notice->setObjectName(QStringLiteral("BelowNotice"));
    m_notice->setAutoDefault(false);
    m_notice->setFocusPolicy(Qt::NoFocus);
    m_notice->setToolTip(QStringLiteral("Go to the newest line (End)"));
    m_notice->hide();
    connect(m_notice, &QPushButton::clicked, this, &TranscriptView::goToEnd);
}

void TranscriptView::showBelow()
{
    const QString text = m_place.belowText();
    if (text.isEmpty()) {
        m_notice->hide();
        return;
    }
    if (m_notice->text() != text) {
        m_notice->setText(text);
        m_notice->setAccessibleName(text);
    }
    placeOverlays();
    m_notice->show();
    m_notice->raise();
}

void TranscriptView::goToEnd()
{
    m_box->sync();
    m_box->moveCursor(QTextCursor::End);
    QScrollBar *bar = m_box->verticalScrollBar();
    bar->setValue(bar->maximum());
    m_place.viewAtEnd();
    showBelow();
}

void TranscriptView::placeOverlays()
{
    const QRect view = m_box->viewport()->geometry();
    m_gutter->setGeometry(m_box->frameWidth(), view.y(), view.x() - m_box->frameWidth(),
                          view.height());
    int bottom = view.bottom();
    if (m_findBar->isVisible()) {
        const int height = std::min(m_findBar->layout()->sizeHint().height(), view.height());
        m_findBar->setGeometry(view.x(), view.bottom() + 1 - height, view.width(), height);
        bottom -= height;
    }
    const QSize notice = m_notice->sizeHint().boundedTo(view.size());
    m_notice->setGeometry(view.x() + (view.width() - notice.width()) / 2,
                          bottom + 1 - notice.height(), notice.width(), notice.height());
}

void TranscriptView::buildFindBar()
{
    m_findBar = new QFrame(m_box);
    m_findBar->setObjectName(QStringLiteral("FindBar"));
    m_findBar->setFrameShape(QFrame::StyledPanel);
    m_findBar->setAutoFillBackground(true);
    m_findBar->setAccessibleName(QStringLiteral("Find"));
    auto *layout = new QGridLayout(m_findBar);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    m_findText = new QLineEdit(m_findBar);
    m_findText->setObjectName(QStringLiteral("txtFind"));
    m_findText->setAccessibleName(QStringLiteral("Find"));
    m_findText->setPlaceholderText(QStringLiteral("Find in the session"));
    m_findText->installEventFilter(this);
    connect(m_findText, &QLineEdit::textEdited, this, [this] { m_match.reset(); });
    auto button = [this](const QString &text, const QString &name, const QString &tip) {
        auto *b = new QToolButton(m_findBar);
        b->setText(text);
        b->setObjectName(name);
        b->setAccessibleName(tip);
        b->setToolTip(tip);
        return b;
    };
    QToolButton *previous = button(QStringLiteral("▲"), QStringLiteral("cmdFindPrevious"),
                                   QStringLiteral("Previous (Shift+Enter)"));
    QToolButton *next = button(QStringLiteral("▼"), QStringLiteral("cmdFindNext"),
                               QStringLiteral("Next (Enter)"));
    QToolButton *close = button(QStringLiteral("✕"), QStringLiteral("cmdFindClose"),
                                QStringLiteral("Close (Esc)"));
    m_findCase = new QCheckBox(QStringLiteral("Aa"), m_findBar);
    m_findCase->setObjectName(QStringLiteral("chkFindCase"));
    m_findCase->setAccessibleName(QStringLiteral("Match case"));
    m_findCase->setToolTip(QStringLiteral("Match case"));
    connect(previous, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(close, &QToolButton::clicked, this, &TranscriptView::closeFind);
    m_findResult = new QLabel(m_findBar);
    m_findResult->setObjectName(QStringLiteral("lblFindResult"));
    m_findResult->setWordWrap(true);
    m_findResult->setTextFormat(Qt::RichText);
    m_findResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_findText, 0, 0);
    layout->addWidget(previous, 0, 1);
    layout->addWidget(next, 0, 2);
    layout->addWidget(m_findCase, 0, 3);
    layout->addWidget(close, 0, 4);
    layout->addWidget(m_findResult, 1, 0, 1, 5);
    layout->setColumnStretch(0, 1);
    m_findResult->hide();
    m_findBar->hide();
}

void TranscriptView::openFind()
{
    m_findBar->show();
    placeOverlays();
    m_findBar->raise();
    m_findText->setFocus();
    m_findText->selectAll();
}

void TranscriptView::closeFind()
{
    const bool hadFocus = m_findBar->isAncestorOf(QApplication::focusWidget());
    m_findBar->hide();
    m_findResult->hide();
    m_match.reset();
    placeOverlays();
    if (hadFocus)
        m_box->setFocus();
}

int TranscriptView::boxPosition(const SessionLog::Line &line, qsizetype at) const
{
    // Blocks and the place in the block, counting line breaks as the box does.
    const QString text = m_log.text(line.number);
    qsizetype block = line.firstBlock;
    qsizetype blockStart = 0;
    for (qsizetype i = 0; i < at; ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator) {
            ++block;
            blockStart = i + 1;
        }
    }
    const QTextBlock found = m_box->document()->findBlockByNumber(int(block));
    if (!found.isValid())
        return -1;
    return found.position() + int(at - blockStart);
}

void TranscriptView::findNext(bool forward)
{
    if (!m_findBar->isVisible()) {
        openFind();
        if (m_findText->text().isEmpty())
            return;
    }
    const QString needle = m_findText->text();
    if (needle.isEmpty())
        return;
    m_box->sync();
    bool wrapped = false;
    const std::optional<SessionLog::Match> match
        = m_log.find(needle, m_match, forward,
                     m_findCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive, &wrapped);
    if (!match) {
        QString text = QStringLiteral("Not found");
        if (m_log.droppedLines() > 0)
            text += QStringLiteral(" (") + m_log.droppedText() + u')';
        m_findResult->setText(text.toHtmlEscaped());
        m_findResult->show();
        placeOverlays();
        return;
    }
    m_match = match;
    showMatch(*match, wrapped);
}

void TranscriptView::showMatch(const SessionLog::Match &match, bool wrapped)
{
    const SessionLog::Line *line = m_log.line(match.line);
    const QString when = line->arrived.toString(TimeFormat);
    QString result = wrapped ? (QStringLiteral("Went round the ends. ")) : QString();
    const int position = m_log.inBox(*line) ? boxPosition(*line, match.at) : -1;
    if (position >= 0) {
        // In the box: selected there, as a selection the user makes.
        const int end = boxPosition(*line, match.at + match.length);
        QTextCursor cursor(m_box->document());
        cursor.setPosition(position);
        cursor.setPosition(end >= 0 ? end : position, QTextCursor::KeepAnchor);
        m_box->setTextCursor(cursor);
        m_box->ensureCursorVisible();
        m_findResult->setText((result + QStringLiteral("The line of ") + when).toHtmlEscaped());
    } else {
        // Earlier than the box holds: the line itself, in the bar, its match in bold.
        constexpr qsizetype Around = 120;
        const QString text = m_log.text(match.line);
        const qsizetype from = std::max<qsizetype>(0, match.at - Around);
        const qsizetype to = std::min(text.size(), match.at + match.length + Around);
        auto part = [&](qsizetype a, qsizetype b) {
            return QString(text.mid(a, b - a))
                .replace(u'\r', u' ')
                .replace(u'\n', u' ')
                .toHtmlEscaped();
        };
        m_findResult->setText(
            (result + QStringLiteral("Earlier than the transcript holds, the line of ") + when
             + u':')
                .toHtmlEscaped()
            + QStringLiteral("<br>") + (from > 0 ? QStringLiteral("…") : QString())
            + part(from, match.at) + QStringLiteral("<b>") + part(match.at, match.at + match.length)
            + QStringLiteral("</b>") + part(match.at + match.length, to)
            + (to < text.size() ? QStringLiteral("…") : QString()));
    }
    m_findResult->show();
    placeOverlays();
}

void TranscriptView::save()
{
    const QDateTime now = m_clock.localNow();
    const QString suggested
        = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
              .filePath(QStringLiteral("Wisplet %1.txt")
                            .arg(now.toString(QStringLiteral("yyyy-MM-dd HHmm"))));
    const QString path
        = m_desktop.saveFileName(m_window, QStringLiteral("Save Transcript"), suggested);
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_log.saveText(now)) < 0 || !file.commit()) {
        m_desktop.messageBox(
            m_window, QStringLiteral("The transcript could not be saved: ") + file.errorString(),
            widgets::Desktop::Icon::Warning, QString());
    }
}

bool TranscriptView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_gutter && event->type() == QEvent::Paint) {
        paintGutter();
        return true;
    }
    if (watched == m_window && event->type() == QEvent::WindowTitleChange && !m_settingTitle) {
        // The window's own title changed: the count goes before the new one.
        m_title = m_window->windowTitle();
        updateTitle();
        return false;
    }
    if (watched == m_window && event->type() == QEvent::ActivationChange) {
        if (m_window->isActiveWindow())
            m_place.back();
        else
            m_place.left();
        updateTitle();
        m_box->viewport()->update();
        return false;
    }
    if (watched == m_box && event->type() == QEvent::Resize) {
        placeOverlays();
        return false;
    }
    if (watched == m_box && event->type() == QEvent::KeyPress && !m_autoScroll->isChecked()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_End
            && (key->modifiers() & ~Qt::KeypadModifier & ~Qt::ControlModifier) == 0) {
            goToEnd();
            return true;
        }
        return false;
    }
    if (watched == m_findText && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            closeFind();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        return false;
    }
    if (watched == m_box->viewport() && event->type() == QEvent::ToolTip) {
        // A link's address; elsewhere the window's own tip (the arrival time).
        const auto *help = static_cast<QHelpEvent *>(event);
        const QTextCursor at = m_box->cursorForPosition(help->pos());
        const QRect line = m_box->cursorRect(at);
        if (help->pos().y() < line.top() || help->pos().y() > line.bottom())
            return false;
        const std::optional<QUrl> link = linkAt(at.block().text(), at.positionInBlock());
        if (!link)
            return false;
        QToolTip::showText(help->globalPos(), link->toString(), m_box->viewport(), line);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace wisplet
