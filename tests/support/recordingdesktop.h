#pragma once

#include "desktop.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// Answers every message box at once and records it; records the end of the program instead of
// ending the test process.
class RecordingDesktop final : public widgets::Desktop
{
public:
    struct Box
    {
        QString text;
        Icon icon;
        QString title;
    };

    void messageBox(QWidget *parent, const QString &text, Icon icon, const QString &title) override;
    void requestAttention(QWidget *) override { ++attentionRequests; }
    void attentionSeen(QWidget *) override { ++attentionSeenCount; }
    void openLink(const QUrl &url) override { links.append(url); }
    QString saveFileName(QWidget *, const QString &, const QString &suggested) override
    {
        suggestedNames.append(suggested);
        return saveTo;
    }
    void endProgram() override;
    bool hasEnded() const override { return ends > 0; }

    QList<Box> boxes;
    int ends = 0;
    int attentionRequests = 0;
    int attentionSeenCount = 0; // activations that ended a request
    QList<QUrl> links; // opened in the browser
    QString saveTo; // the file the user picks to save to; empty: they cancel
    QStringList suggestedNames;
    // Called while a box is "open", as if the user waited before confirming it.
    std::function<void(const Box &)> whileOpen;
    // What happened, in order: "box:<text>" and "end".
    QStringList events;
};
