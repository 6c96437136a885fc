#pragma once

#include "displaysleep.h"

#include <QList>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// The display-sleep assertion through the desktop's screen-saver service,
// org.freedesktop.ScreenSaver on the session bus: Inhibit with the application
// name and a reason gives a cookie, UnInhibit with that cookie ends it.
//
// Calls are asynchronous, so an absent or slow service costs the caller
// nothing. The cookie belongs to the call that earned it: a reply that comes
// after its assertion was released (or replaced) is undone at once. Without a
// session bus or a service, the assertion is held in name only.
class ScreenSaverAssertion final : public QObject, public DisplaySleepAssertion
{
    Q_OBJECT

public:
    explicit ScreenSaverAssertion(QString reason, QObject *parent = nullptr);
    // Releases a held assertion, waiting briefly for Inhibit replies still on
    // their way, so that no inhibit outlives the program.
    ~ScreenSaverAssertion() override;

    void take() override;
    void release() override;
    bool isHeld() const override { return held; }
    // Whether the service's answer to the assertion held has come: its
    // cookie is in hand, and a release sends it at once.
    bool hasCookie() const { return held && haveCookie; }

private:
    void inhibitReplied(QDBusPendingCallWatcher *watcher, quint64 generation);
    static void uninhibit(uint cookie, bool wait);

    QString inhibitReason;
    bool held = false;
    bool haveCookie = false;
    uint heldCookie = 0;
    quint64 takes = 0; // take() calls so far; tells a reply whether it is still wanted
    QList<QDBusPendingCallWatcher *> unanswered; // Inhibit calls not answered yet
};
