// Arbitrary byte streams, in arbitrary chunkings, through the receive handler
// and the decoder, with the handler's contract checked on every call.
#include "device/receiver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

using namespace kelvara;

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                 \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// Bytes arrive in chunks; a read never hands out more than has arrived, and
// never writes past what it was asked for.
class ArrivingSource : public ByteSource
{
public:
    std::deque<unsigned char> queue;
    std::int64_t queued() const override { return std::int64_t(queue.size()); }
    std::int64_t read(char* dst, std::int64_t maxBytes) override
    {
        CHECK(maxBytes >= 1 && maxBytes <= FrameSize);
        const auto n = std::min<std::int64_t>(maxBytes, queued());
        for (std::int64_t i = 0; i < n; ++i) {
            dst[i] = char(queue.front());
            queue.pop_front();
        }
        return n;
    }
};

// Calls the handler as the port layer does after bytes arrive: while 12 or
// more are queued and the last call consumed some.
std::vector<CurrentReading> receive(ArrivingSource& source, CurrentReading& reading)
{
    std::vector<CurrentReading> decoded;
    while (source.queued() >= FrameSize) {
        const auto before = source.queued();
        const RxResult r = receiveFrame(source, before, reading);
        CHECK(source.queued() < before); // every call consumes a byte at least
        CHECK(r != RxResult::Waiting && r != RxResult::ReadFailed);
        if (r == RxResult::Decoded)
            decoded.push_back(reading);
    }
    return decoded;
}

std::string frame(FuzzedDataProvider& in, std::uint8_t channel)
{
    std::string f(FrameSize, '\0');
    f[0] = '\x0F';
    f[1] = '\xFF';
    f[2] = char(channel);
    // No start byte inside the frame: after a frame is dropped, the search
    // for the next one cannot land in this one's body.
    for (int i = 3; i <= 9; ++i) {
        const auto b = in.ConsumeIntegral<std::uint8_t>();
        f[size_t(i)] = char(b == 0x0F ? 0x0E : b);
    }
    f[10] = '\x0F';
    f[11] = '\xFD';
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    ArrivingSource source;
    CurrentReading reading;

    if (mode == 0) {
        // Any bytes in any chunks: the contract holds on every call.
        while (in.remaining_bytes() > 0) {
            const auto chunk =
                in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<int>(1, 64));
            source.queue.insert(source.queue.end(), chunk.begin(), chunk.end());
            receive(source, reading);
        }
        return 0;
    }

    // Well-formed frames with noise free of 0x0F before each. Channel bytes
    // 1..10 (never a control code) identify the frames in order.
    std::vector<std::string> frames, arrivals;
    std::vector<std::uint8_t> channels;
    while (in.remaining_bytes() > 0 && frames.size() < 200) {
        std::string noise = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<int>(0, 8));
        for (char& c : noise)
            if (c == '\x0F')
                c = '\x0E';
        const auto channel = in.ConsumeIntegralInRange<std::uint8_t>(1, 10);
        frames.push_back(frame(in, channel));
        channels.push_back(channel);
        arrivals.push_back(noise + frames.back());
    }

    std::vector<CurrentReading> decoded;
    if (mode == 1) {
        // Each frame arrives whole with the noise before it: each is decoded
        // exactly once, in order.
        for (const std::string& a : arrivals) {
            source.queue.insert(source.queue.end(), a.begin(), a.end());
            for (auto& r : receive(source, reading))
                decoded.push_back(r);
        }
        CHECK(decoded.size() == frames.size());
    } else {
        // Everything at once, then in arbitrary chunks: nothing is decoded
        // twice or out of order, and nothing that was not sent.
        std::string all;
        for (const std::string& a : arrivals)
            all += a;
        size_t pos = 0;
        FuzzedDataProvider cuts(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
        while (pos < all.size()) {
            const size_t n =
                std::min(all.size() - pos, size_t(1 + (cuts.ConsumeIntegral<std::uint8_t>() % 40)));
            source.queue.insert(source.queue.end(), all.begin() + long(pos),
                                all.begin() + long(pos + n));
            pos += n;
            for (auto& r : receive(source, reading))
                decoded.push_back(r);
        }
        CHECK(decoded.size() <= frames.size());
    }
    // Decoded readings follow the sent channels in order.
    size_t next = 0;
    for (const CurrentReading& r : decoded) {
        while (next < channels.size() && readingTexts(r).channel != std::to_string(channels[next]))
            ++next;
        CHECK(next < channels.size());
        ++next;
    }
    return 0;
}
