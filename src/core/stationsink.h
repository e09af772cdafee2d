// Where a station's samples and moments go: a recording, the live tables and
// charts, a broker. A sink is handed each sample as it is taken, on the
// station's thread, in the order the sinks were added.
#pragma once

#include "core/sample.h"

#include <QDateTime>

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
    virtual void takeSample(const Sample& sample) = 0;
    virtual void takeEvent(StationEvent event, const QDateTime& when)
    {
        Q_UNUSED(event);
        Q_UNUSED(when);
    }
    // Every tick of the sampling timer, after its sample (if the reading
    // held one) was handed out: what watches time between samples.
    virtual void takeTick(const QDateTime& when) { Q_UNUSED(when); }

protected:
    StationSink() = default;
    StationSink(const StationSink&) = default;
    StationSink& operator=(const StationSink&) = default;
};

} // namespace kelvara
