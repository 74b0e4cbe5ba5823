#pragma once

#include "serverfixture.h"
#include "udppeer.h"

#include <QListWidget>
#include <QtTest>

#include <memory>
#include <vector>

// A listening server window and users that join it over loopback.
struct LiveServer : ServerFixture
{
    std::vector<std::unique_ptr<UdpPeer>> users;

    // Joins a new user and waits until every user holding a slot has its announcement.
    UdpPeer &join(const QByteArray &nick)
    {
        std::vector<std::pair<UdpPeer *, qsizetype>> before;
        for (auto &user : users) {
            if (window.clients().FindSlotByAddress(QStringLiteral("127.0.0.1"), user->port()))
                before.push_back({ user.get(), user->received.size() });
        }
        users.push_back(std::make_unique<UdpPeer>());
        UdpPeer &user = *users.back();
        user.send("Connect_" + nick, port);
        user.waitFor(1);
        for (auto &[peer, count] : before)
            peer->waitFor(count + 1);
        return user;
    }
    void leave(UdpPeer &user, const QByteArray &nick)
    {
        user.send("Bye_" + nick, port);
        QTRY_VERIFY(window.clients().FindUsedSlotByName(nick) == 0);
    }
    void clearAll()
    {
        for (auto &user : users)
            user->clear();
    }
    QStringList listed() const
    {
        QStringList names;
        auto *list = window.findChild<QListWidget *>("lstUsers");
        for (int i = 0; i < list->count(); ++i)
            names.append(list->item(i)->text());
        return names;
    }
    QListWidget *list() const { return window.findChild<QListWidget *>("lstUsers"); }
    // Through the window system, as a mouse does it: press, release, press, double-click.
    void doubleClick(const QPoint &at)
    {
        QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {},
                           list()->viewport()->mapTo(&window, at));
    }
    // Waits until every user has had the roster of a tick, then forgets what they received.
    void tickAndSettle()
    {
        clearAll();
        window.tmrUpdate_Timer();
        for (auto &user : users) {
            user->waitFor(1);
            user->clear();
        }
    }
};
