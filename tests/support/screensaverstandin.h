#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QThread>

#include <memory>

class QObject;

// A stand-in for the desktop's screen-saver service: org.freedesktop.ScreenSaver
// at /org/freedesktop/ScreenSaver on the session bus, with Inhibit(application,
// reason) -> cookie and UnInhibit(cookie). It records every call it receives.
//
// It runs on a thread of its own with a bus connection of its own, so calls to
// it really cross the bus, and it answers while the test's thread blocks in a
// call or spins its event loop. Cookies are distinct and never 0.
class ScreenSaverStandIn
{
public:
    struct Inhibit
    {
        QString application;
        QString reason;
        uint cookie;
    };
    struct Record; // shared with the service's thread

    ScreenSaverStandIn();
    // Leaves the bus; later calls find no service.
    ~ScreenSaverStandIn();

    // Takes the service's name on the session bus; false without a bus or when
    // another connection holds the name.
    bool registerOnBus();
    // From now on, calls are recorded as they arrive but their replies are
    // held back until releaseReplies().
    void holdReplies();
    // Sends every held reply, in the order the calls came, and answers later
    // calls at once again. Returns once the replies are on their way: a caller
    // that processes no events meanwhile has not received them yet. Calls
    // still on their way to the service are not held: flush() first.
    void releaseReplies();

    QList<Inhibit> inhibits() const; // every Inhibit received, in order
    QList<uint> uninhibits() const;  // the cookie of every UnInhibit received, in order
    int answeredInhibits() const;    // Inhibit replies sent so far
    // Cookies handed out by an Inhibit and not yet ended by an UnInhibit,
    // whether or not the Inhibit has been answered yet.
    QSet<uint> held() const;

    // Returns once every call that this process's session-bus connection (the
    // one the application uses) sent before has been received; false when the
    // service did not answer.
    bool flush() const;

private:
    std::shared_ptr<Record> callRecord;
    QThread serviceThread;
    QObject *serviceObject; // lives on serviceThread
    QString connectionName;
};
