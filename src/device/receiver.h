// The receive handler: takes one frame out of the port's input queue.
#pragma once

#include "device/reading.h"

#include <cstdint>
#include <deque>
#include <string_view>

namespace kelvara {

constexpr int FrameSize = 12;

// Where the handler's bytes come from: the serial port in the program, a
// memory buffer in the line monitor and the tests.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Bytes waiting in the input queue.
    virtual std::int64_t queued() const = 0;
    // Copies up to maxBytes of what is already queued, without waiting.
    // Returns the count copied (possibly 0), or -1 when the read failed.
    virtual std::int64_t read(char* dst, std::int64_t maxBytes) = 0;
};

// What one call of the handler did.
enum class RxResult
{
    Waiting,    // fewer than 12 bytes queued: nothing read
    NoStart,    // the queue ran dry before a start byte was seen
    Dropped,    // marker or end bytes wrong: the frame's bytes are dropped
    Decoded,    // the frame was decoded into the current reading
    Clear,      // control frame 0x11: blank the readout
    Reset,      // control frame 0x99: blank the readout and empty the reading
    ReadFailed, // the port failed a read: the device is gone
};

// Handles at most one frame. `count` is the number of bytes queued just before
// the call. Control frames are not acted on here: the caller performs the
// action named by the result (Reset empties the reading).
RxResult receiveFrame(ByteSource& source, std::int64_t count, CurrentReading& reading);

// Word used for a result by the line monitor ("decode", "clear", ...).
std::string_view resultName(RxResult result);

// A byte source over memory: everything appended counts as queued at once.
class MemoryByteSource : public ByteSource
{
public:
    void append(std::string_view bytes);
    std::int64_t queued() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    std::int64_t read(char* dst, std::int64_t maxBytes) override;

private:
    std::deque<char> m_bytes;
};

} // namespace kelvara
