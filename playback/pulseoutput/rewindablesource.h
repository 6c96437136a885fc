#pragma once

#include <QtPlugin>

// What a source pulled by the program's own audio output (PulseOutput) may
// add to QIODevice, for the output to write what the server holds anew.
// Called on the thread the output lives on, where the source is read; a
// source with it emits readyRead() when it has a rewrite to ask for, so the
// output looks at once.
class RewindableSource
{
public:
    virtual ~RewindableSource() = default;

    // Whether what the output has queued beyond the server's play position
    // is to be written anew from the source: true once after each ask.
    virtual bool takeRewrite() = 0;
    // Steps the source back by at most `bytes` (whole frames): its next
    // read gives them again, shaped as it shapes them now. Returns the bytes
    // stepped back, which may be fewer, or none.
    virtual qint64 stepBack(qint64 bytes) = 0;
    // Whether the source's next read is the first after its thread was held
    // long enough for the stream to have run dry: the output then places it
    // at the server's play position, so that none of it is skipped.
    virtual bool resumesAfterHold() const = 0;
    // The output places that read at the server's play position, after the
    // silence the server played meanwhile: the source begins it on silence.
    virtual void resumeFromSilence() = 0;
};

#define RewindableSource_iid "org.veloria.Veloria.RewindableSource/1"
Q_DECLARE_INTERFACE(RewindableSource, RewindableSource_iid)
