#include "mp3frames.h"

namespace {

struct FrameHeader
{
    int version; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer;   // 1, 2 or 3
    int sampleRate;
    bool mono;
    bool protectedByCrc;
    int length; // bytes, header included
};

// Parses the four header bytes at `p`; false for anything that is no frame
// header this reader can follow (including the free-format bit rate, whose
// frame length the header does not give).
bool parseHeader(const uchar *p, FrameHeader *header)
{
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
        return false;
    const int version = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;

    static const int kbits[2][3][15] = {
        // MPEG-1: layers I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG-2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int rates[3] = {44100, 48000, 32000};

    const int layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    const int bitrate = kbits[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
    const int sampleRate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;

    header->version = version;
    header->layer = layer;
    header->sampleRate = sampleRate;
    header->mono = (p[3] >> 6) == 3;
    header->protectedByCrc = (p[1] & 1) == 0;
    if (layer == 1)
        header->length = (12 * bitrate / sampleRate + padding) * 4;
    else if (layer == 3 && !mpeg1)
        header->length = 72 * bitrate / sampleRate + padding;
    else
        header->length = 144 * bitrate / sampleRate + padding;
    return true;
}

bool sameStream(const FrameHeader &a, const FrameHeader &b)
{
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

bool holdsTag(const uchar *frame, int length, int offset, const char *tag)
{
    return offset + 4 <= length &&
           QByteArray::fromRawData(reinterpret_cast<const char *>(frame) + offset, 4) == tag;
}

// Whether a Layer III frame is an encoder's information frame: "Xing" or
// "Info" right after the side information, or "VBRI" 32 bytes after the
// header.
bool isInformationFrame(const uchar *frame, const FrameHeader &header)
{
    if (header.layer != 3)
        return false;
    const int sideInfo = header.version == 3 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17);
    const int offset = 4 + (header.protectedByCrc ? 2 : 0) + sideInfo;
    return holdsTag(frame, header.length, offset, "Xing") ||
           holdsTag(frame, header.length, offset, "Info") ||
           holdsTag(frame, header.length, 36, "VBRI");
}

// The size of an ID3v2 tag at the start of the file, 0 when there is none.
qint64 id3v2Size(const uchar *p, qint64 size)
{
    if (size < 10 || p[0] != 'I' || p[1] != 'D' || p[2] != '3')
        return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
        return 0; // not a synchsafe size: no tag after all
    const qint64 body = (qint64(p[6]) << 21) | (qint64(p[7]) << 14) | (qint64(p[8]) << 7) | p[9];
    const bool footer = p[5] & 0x10;
    return qMin(size, 10 + body + (footer ? 10 : 0));
}

// Whether three whole frames of one stream start at `at`, one after the
// other: that is taken as the start of the audio. Fewer may be a chance
// match, in a tag's bytes or in bytes that are no MP3 file at all (one frame
// that happens to end the data, or two in a row, turn up in about one random
// file of 20 000 bytes in a thousand).
bool frameChainAt(const uchar *p, qint64 size, qint64 at, FrameHeader *header)
{
    qint64 next = at;
    for (int frames = 0; frames < 3; ++frames) {
        FrameHeader frame = {};
        if (next + 4 > size || !parseHeader(p + next, &frame) || next + frame.length > size ||
            (frames > 0 && !sameStream(*header, frame)))
            return false;
        if (frames == 0)
            *header = frame;
        next += frame.length;
    }
    return true;
}

} // namespace

Mp3Frames::Stream Mp3Frames::audioFrames(const QByteArray &file, QString *error)
{
    const uchar *p = reinterpret_cast<const uchar *>(file.constData());
    const qint64 size = file.size();

    qint64 at = id3v2Size(p, size);
    FrameHeader first = {};
    while (at + 4 <= size && !frameChainAt(p, size, at, &first))
        ++at;
    Stream stream;
    if (at + 4 > size) {
        if (error)
            *error = QStringLiteral("holds no MPEG audio");
        return stream;
    }
    if (isInformationFrame(p + at, first))
        at += first.length;

    stream.frames.reserve(int(size - at));
    FrameHeader header;
    while (at + 4 <= size && parseHeader(p + at, &header) && sameStream(header, first) &&
           at + header.length <= size) {
        stream.frames.append(reinterpret_cast<const char *>(p + at), header.length);
        ++stream.frameCount;
        at += header.length;
    }
    if (stream.frameCount == 0) {
        if (error)
            *error = QStringLiteral("holds no MPEG audio");
        return stream;
    }
    stream.sampleRate = first.sampleRate;
    stream.samplesPerFrame = first.layer == 1                         ? 384
                             : first.layer == 3 && first.version != 3 ? 576
                                                                      : 1152;
    return stream;
}
