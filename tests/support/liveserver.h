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
        const auto others = joinedUsers(nullptr);
        users.push_back(std::make_unique<UdpPeer>());
        UdpPeer &user = *users.back();
        user.send("Connect_" + nick, port);
        user.waitFor(1);
        for (auto &[peer, count] : others)
            peer->waitFor(count + 1);
        return user;
    }
    // The user leaves; waits until every other user holding a slot has its leave notice.
    void leave(UdpPeer &user, const QByteArray &nick)
    {
        const auto others = joinedUsers(&user);
        user.send("Bye_" + nick, port);
        for (auto &[peer, count] : others)
            peer->waitFor(count + 1);
        QTRY_VERIFY(clients().FindUsedSlotByName(nick) == 0);
    }
    // The users holding a slot, but for one, with what each has received so far.
    std::vector<std::pair<UdpPeer *, qsizetype>> joinedUsers(const UdpPeer *but)
    {
        const relayhall::Clients table = clients();
        std::vector<std::pair<UdpPeer *, qsizetype>> joined;
        for (const auto &user : users) {
            if (user.get() != but
                && table.FindSlotByAddress(protocol::parseIPv4(u"127.0.0.1").value(),
                                           user->port())) {
                joined.push_back({ user.get(), user->received.size() });
            }
        }
        return joined;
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
    // Waits until every user has had the roster of a tick, and the window its list, then
    // forgets what they received.
    void tickAndSettle()
    {
        clearAll();
        tick();
        for (auto &user : users) {
            user->waitFor(1);
            user->clear();
        }
        snapshotOf(window.engine()); // the list came before the answer
    }
};
