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

AudioThread::AudioThread(const QString &name) : m_thread(new QThread)
{
    m_thread->setObjectName(name);
    m_thread->start();
}

AudioThread::~AudioThread()
{
    finish();
}

void AudioThread::adopt(QObject *object)
{
    object->moveToThread(m_thread);
    m_adopted.append(object);
}

void AudioThread::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // One event on the thread deletes them all, in the order adopted, and
    // then ends the loop: nothing posted to them after it can run.
    QObject *context = m_adopted.isEmpty() ? nullptr : m_adopted.first().data();
    if (context) {
        const QVector<QPointer<QObject>> adopted = m_adopted;
        QThread *thread = m_thread;
        QMetaObject::invokeMethod(
            context,
            [adopted, thread] {
                for (const QPointer<QObject> &object : adopted)
                    delete object.data();
                thread->quit();
            },
            Qt::QueuedConnection);
    } else {
        m_thread->quit();
    }
}

bool AudioThread::finish(int timeoutMs)
{
    if (m_finished)
        return true;
    m_finished = true;
    end();
    if (!m_thread->wait(static_cast<unsigned long>(timeoutMs))) {
        // Deleting a running QThread aborts the process: it is left to the
        // process's end instead, with what it holds.
        ProcessEnd::noteThreadLeftBehind();
        leaveToProcessEnd(m_thread);
        for (const QPointer<QObject> &object : qAsConst(m_adopted))
            leaveToProcessEnd(object.data());
        m_thread = nullptr;
        return false;
    }
    delete m_thread;
    m_thread = nullptr;
    return true;
}

void AudioThread::leaveToProcessEnd(QObject *object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(leftBehindLock);
    leftBehind().push_back(object);
}
