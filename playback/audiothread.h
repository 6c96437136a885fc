#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class QThread;

// A thread of the program's own with an event loop, for objects whose work
// must never wait for the GUI thread, nor make it wait (the tone's output,
// the ambient player).
// Started at construction. Objects given to it with adopt() live on it from
// then on: their slots, timers and everything they make run there, and the
// thread owns them. The AudioThread itself is used from the thread that made
// it (the GUI thread). Why the tone and the ambient sound have it, and what
// it measured:
// docs/design.md, "The tone's own thread".
class AudioThread
{
public:
    explicit AudioThread(const QString &name);
    // Calls finish() when it has not run.
    ~AudioThread();
    AudioThread(const AudioThread &) = delete;
    AudioThread &operator=(const AudioThread &) = delete;

    // Moves `object` (which has no parent) onto the thread; the thread
    // deletes it at finish().
    void adopt(QObject *object);
    // Has the thread delete the adopted objects and end its event loop, and
    // returns at once; nothing posted to them afterwards runs. Once only.
    void end();
    // end(), and waits up to `timeoutMs` for the thread to end; returns
    // whether it did.
    // A thread held inside a call that does not return (an audio server that
    // does not answer) is left to the end of the process, with its objects:
    // nothing may then use them, and they stay reachable until then; the
    // process then ends before its application object goes
    // (ProcessEnd::endNowIfThreadsLeftBehind).
    bool finish(int timeoutMs = 3000);
    // Keeps `object`, which a thread that finish() left behind may still
    // use, alive and reachable until the process ends.
    static void leaveToProcessEnd(QObject *object);

private:
    QThread *ownThread;
    QVector<QPointer<QObject>> adoptedObjects;
    bool ended = false;
    bool finished = false;
};
