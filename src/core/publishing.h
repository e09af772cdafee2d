// Publishing an acquisition's samples: from its recording when it records,
// else from a bounded queue in memory fed by its ticks.
#pragma once

#include "core/acquisition.h"
#include "core/publisher.h"

#include <memory>

namespace kelvara {

// Starts publishing every sample `acquisition` takes from now on (and, from
// a recording published to before, what the broker has not acknowledged).
// The publisher is to be deleted before the recording finishes.
std::unique_ptr<MqttPublisher> startPublishing(Acquisition& acquisition,
                                               const MqttSettings& settings);

} // namespace kelvara
