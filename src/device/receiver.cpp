#include "device/receiver.h"

#include <algorithm>

namespace kelvara {

RxResult receiveFrame(ByteSource& source, std::int64_t count, CurrentReading& reading)
{
    if (count < FrameSize)
        return RxResult::Waiting;

    // A short read leaves the rest of the buffer at 0x00, whose text "00"
    // fails the marker or end check below.
    unsigned char buf[FrameSize] = {};
    HexFrame t;
    auto readInto = [&](int offset, int n) {
        return source.read(reinterpret_cast<char*>(buf) + offset, n);
    };

    // Synchronise on the start byte; give up when the queue runs dry and wait
    // for the next receive event instead of spinning on the main thread.
    while (t[0] != "0F") {
        const auto n = readInto(0, 1);
        if (n < 0)
            return RxResult::ReadFailed;
        if (n == 0)
            return RxResult::NoStart;
        t[0] = byteToHex(buf[0]);
    }

    if (readInto(1, 1) < 0)
        return RxResult::ReadFailed;
    t[1] = byteToHex(buf[1]);
    if (t[1] != "FF")
        return RxResult::Dropped;

    if (readInto(2, 10) < 0)
        return RxResult::ReadFailed;
    for (int i = 2; i < FrameSize; ++i)
        t[i] = byteToHex(buf[i]);

    if (t[10] != "0F" || t[11] != "FD")
        return RxResult::Dropped;

    if (t[2] == "11")
        return RxResult::Clear;
    if (t[2] == "99")
        return RxResult::Reset;
    decodeReading(t, reading);
    return RxResult::Decoded;
}

std::string_view resultName(RxResult result)
{
    switch (result) {
    case RxResult::Waiting:
        return "wait";
    case RxResult::NoStart:
        return "nostart";
    case RxResult::Dropped:
        return "drop";
    case RxResult::Decoded:
        return "decode";
    case RxResult::Clear:
        return "clear";
    case RxResult::Reset:
        return "reset";
    case RxResult::ReadFailed:
        return "failed";
    }
    return "?";
}

void MemoryByteSource::append(std::string_view bytes)
{
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

std::int64_t MemoryByteSource::read(char* dst, std::int64_t maxBytes)
{
    const auto n = std::min<std::int64_t>(maxBytes, queued());
    std::copy_n(m_bytes.begin(), n, dst);
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + n);
    return n;
}

} // namespace kelvara
