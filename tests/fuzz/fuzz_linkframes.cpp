// Fuzz target of the ACS link's decoders: the frame decoder fed in chunks of
// varying sizes, the payload helpers and the record readers (ACS message,
// keep-alive) on every payload. Besides not crashing, the results must agree
// with themselves; a disagreement aborts.

#include "common/AcsMessage.h"
#include "netserv/LinkProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace LinkProtocol;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Decoded
{
    std::vector<Frame> frames;
    std::size_t dropped = 0;
    std::size_t buffered = 0;
};

// chunkSeed 0: everything in one feed; otherwise chunk sizes from a small
// generator, so runs are repeatable.
Decoded decode(const uint8_t *data, std::size_t size, uint32_t chunkSeed)
{
    Decoder d;
    Decoded out;
    std::size_t at = 0;
    uint32_t x = chunkSeed;
    do {
        std::size_t n = size - at;
        if (chunkSeed != 0) {
            x = x * 1664525u + 1013904223u;
            n = std::min<std::size_t>(n, 1 + (x >> 24) % 64);
        }
        d.feed(data + at, n);
        at += n;
        while (auto f = d.next())
            out.frames.push_back(std::move(*f));
    } while (at < size);
    out.dropped = d.droppedBytes();
    out.buffered = d.buffered();
    return out;
}

bool sameFrames(const std::vector<Frame> &a, const std::vector<Frame> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].payload != b[i].payload)
            return false;
    }
    return true;
}

bool sameMessage(const AcsMessage &a, const AcsMessage &b)
{
    return a.pktType == b.pktType && a.reserved == b.reserved && a.year == b.year && a.month == b.month
           && a.day == b.day && a.hour == b.hour && a.minute == b.minute && a.second == b.second
           && a.mType == b.mType && a.ev == b.ev && a.ob == b.ob && a.pobt == b.pobt && a.su == b.su
           && a.text == b.text && a.objectName == b.objectName && a.doorName == b.doorName
           && a.operatorText == b.operatorText && a.card == b.card;
}

void records(const Bytes &bytes)
{
    const QByteArray q(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));

    AcsMessage m;
    if (AcsMessage::fromBytes(q, &m)) {
        check(q.size() == AcsMessage::Size);
        // Reading what was written gives the same message, and writing it
        // again the same bytes.
        const QByteArray again = m.toBytes();
        check(again.size() == AcsMessage::Size);
        AcsMessage m2;
        check(AcsMessage::fromBytes(again, &m2));
        check(sameMessage(m, m2));
        check(m2.toBytes() == again);
        (void)m.dateTime();
    } else {
        check(q.size() != AcsMessage::Size);
    }

    qint32 handle = 0;
    if (keepAliveHandle(q, &handle)) {
        check(q.size() == 14);
        check(keepAliveMessage(handle).left(6) == q.left(6));
    }
}

void payload(const Frame &f)
{
    check(f.payload.size() <= MaxPayload);
    // A frame taken out encodes back to bytes that decode to it alone.
    const Bytes again = encode(f.kind, f.payload);
    check(again.size() == HeaderSize + f.payload.size() + 1);
    Decoder d;
    d.feed(again.data(), again.size());
    const auto back = d.next();
    check(back && back->kind == f.kind && back->payload == f.payload && !d.next() && d.droppedBytes() == 0);

    const auto request = parseHandleAndData(f.payload);
    check(request.has_value() == (f.payload.size() >= 4));
    if (request) {
        check(request->data.size() == f.payload.size() - 4);
        check(getInt32(f.payload) == request->handle);
        check(handleAndData(request->handle, request->data) == f.payload);
        records(request->data); // a Send's message
    }
    for (std::size_t at = 0; at <= f.payload.size() + 1; at += 3)
        check(getInt32(f.payload, at).has_value() == (at + 4 <= f.payload.size()));
    records(f.payload); // an Event's message
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const Decoded whole = decode(data, size, 0);
    uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size && i < 16; ++i)
        seed = (seed ^ data[i]) * 16777619u;
    const Decoded chunked = decode(data, size, seed | 1u);

    // How the bytes arrive changes nothing.
    check(sameFrames(whole.frames, chunked.frames));
    check(whole.dropped == chunked.dropped && whole.buffered == chunked.buffered);

    // Every byte is in a frame, dropped or still waiting.
    std::size_t accounted = whole.dropped + whole.buffered;
    for (const Frame &f : whole.frames)
        accounted += HeaderSize + f.payload.size() + 1;
    check(accounted == size);

    for (const Frame &f : whole.frames)
        payload(f);
    records(Bytes(data, data + size));
    return 0;
}
