// Where a station's samples and moments go: a recording, the live tables and
// charts, a broker. A sink is handed each tick's samples together as they are
// taken, on the station's thread, in the order the sinks were added.
#pragma once

#include "core/sample.h"

#include <QDateTime>

#include <span>

namespace kelvara {

// Moments of a run besides its samples.
enum class StationEvent
{
    Lost,  // the thermometer was lost while the port was open
    Found, // it is back and the run goes on
};

class StationSink
{
public:
    virtual ~StationSink() = default;
    // One sample, as a tick of one channel gives it.
    virtual void takeSample(const Sample& sample) = 0;
    // The samples of one tick, at least one: all with the tick's time, at
    // most one per channel, in the order of their channels. A sink that
    // keeps a tick together (the recording: one transaction) takes them
    // here; by default each goes to takeSample() in turn.
    virtual void takeSamples(std::span<const Sample> samples)
    {
        for (const Sample& sample : samples)
            takeSample(sample);
    }
    virtual void takeEvent(StationEvent event, const QDateTime& when)
    {
        Q_UNUSED(event);
        Q_UNUSED(when);
    }
    // Every tick of the sampling timer, after its samples (if it took any)
    // were handed out: what watches time between samples.
    virtual void takeTick(const QDateTime& when) { Q_UNUSED(when); }

protected:
    StationSink() = default;
    StationSink(const StationSink&) = default;
    StationSink& operator=(const StationSink&) = default;
};

} // namespace kelvara
