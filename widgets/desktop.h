#pragma once

#include <QString>

class QUrl;
class QWidget;

namespace widgets {

// The few things a program asks of the desktop that a test must be able to answer without a
// person: a modal message box, the taskbar's attention, a link opened in the browser, the file
// to save to, and the end of the program.
class Desktop
{
public:
    enum class Icon { None, Warning, Error };

    virtual ~Desktop() = default;
    // Modal; returns once the user has confirmed it. An empty title shows the program's name.
    // Line breaks in the text are CR LF.
    virtual void messageBox(QWidget *parent, const QString &text, Icon icon, const QString &title)
        = 0;
    // Draws the user's eye to the window (its taskbar entry), unless it is the active one.
    virtual void requestAttention(QWidget *window) = 0;
    // The window has been activated, which ends a request: the next one asks anew.
    virtual void attentionSeen(QWidget *window) = 0;
    // Opens a web address in the desktop's browser, which runs on its own.
    virtual void openLink(const QUrl &url) = 0;
    // Asks the user, modally, for a file to save to, offering the name suggested; empty when
    // they cancel.
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &suggested)
        = 0;
    // Ends the program at once: no further handler runs.
    virtual void endProgram() = 0;
    virtual bool hasEnded() const = 0;
};

// The real desktop: QMessageBox, the application's event loop.
class SystemDesktop final : public Desktop
{
public:
    void messageBox(QWidget *parent, const QString &text, Icon icon, const QString &title) override;
    void requestAttention(QWidget *window) override;
    void attentionSeen(QWidget *window) override;
    void openLink(const QUrl &url) override;
    QString saveFileName(QWidget *parent, const QString &title, const QString &suggested) override;
    void endProgram() override;
    bool hasEnded() const override { return m_ended; }

private:
    bool m_ended = false;
};

Desktop &systemDesktop();

// The report of a failure the program cannot go on from, in two boxes titled "Error": "Error# "
// with the number, a blank line and the description under a warning icon, then the abort notice
// under an error icon.
void reportFatalError(Desktop &desktop, QWidget *parent, int number, const QString &description,
                      const QString &abortNotice);

} // namespace widgets
