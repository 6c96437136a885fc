#include "audiothread.h"

#include "processend.h"

#include <QThread>

#include <mutex>
#include <vector>

namespace {
// What threads left behind by finish() hold or use: kept, and reachable, to
// the process's end (which ends them without running destructors).
std::mutex leftBehindLock;
std::vector<QObject *> &leftBehind()
{
    static auto *objects = new std::vector<QObject *>;
    return *objects;
}
} // namespace

AudioThread::AudioThread(const QString &name) : ownThread(new QThread)
{
    ownThread->setObjectName(name);
    ownThread->start();
}

AudioThread::~AudioThread()
{
    finish();
}

void AudioThread::adopt(QObject *object)
{
    object->moveToThread(ownThread);
    adoptedObjects.append(object);
}

void AudioThread::end()
{
    if (ended)
        return;
    ended = true;
    // One event on the thread deletes them all, in the order adopted, and
    // then ends the loop: nothing posted to them after it can run.
    QObject *context = adoptedObjects.isEmpty() ? nullptr : adoptedObjects.first().data();
    if (context) {
        const QVector<QPointer<QObject>> adopted = adoptedObjects;
        QThread *thread = ownThread;
        QMetaObject::invokeMethod(
            context,
            [adopted, thread] {
                for (const QPointer<QObject> &object : adopted)
                    delete object.data();
                thread->quit();
            },
            Qt::QueuedConnection);
    } else {
        ownThread->quit();
    }
}

bool AudioThread::finish(int timeoutMs)
{
    if (finished)
        return true;
    finished = true;
    end();
    if (!ownThread->wait(static_cast<unsigned long>(timeoutMs))) {
        // Deleting a running QThread aborts the process: it is left to the
        // process's end instead, with what it holds.
        ProcessEnd::noteThreadLeftBehind();
        leaveToProcessEnd(ownThread);
        for (const QPointer<QObject> &object : qAsConst(adoptedObjects))
            leaveToProcessEnd(object.data());
        ownThread = nullptr;
        return false;
    }
    delete ownThread;
    ownThread = nullptr;
    return true;
}

void AudioThread::leaveToProcessEnd(QObject *object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(leftBehindLock);
    leftBehind().push_back(object);
}
