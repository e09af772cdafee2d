#include "core/publishing.h"

using namespace Qt::StringLiterals;

namespace kelvara {

std::unique_ptr<MqttPublisher> startPublishing(Acquisition& acquisition,
                                               const MqttSettings& settings)
{
    Recorder& recorder = acquisition.recorder();
    std::unique_ptr<PublishQueue> queue;
    MemoryPublishQueue* memory = nullptr;
    if (recorder.status() == Recorder::Status::Recording) {
        // What was acknowledged is kept per broker and station.
        const QString target = settings.target.displayUrl() + u' ' + settings.station;
        auto fromRecording =
            std::make_unique<RecordingPublishQueue>(recorder.path(), target, recorder);
        if (fromRecording->isOpen())
            queue = std::move(fromRecording);
    }
    if (!queue) {
        auto inMemory = std::make_unique<MemoryPublishQueue>();
        memory = inMemory.get();
        queue = std::move(inMemory);
    }
    auto publisher = std::make_unique<MqttPublisher>(settings, std::move(queue));
    MqttPublisher* p = publisher.get();
    if (memory) {
        QObject::connect(&acquisition, &Acquisition::sampleTaken, p, [p, memory](const Sample& s) {
            memory->add(s);
            p->pump();
        });
    } else {
        QObject::connect(&recorder, &Recorder::changed, p, &MqttPublisher::pump);
    }
    p->start();
    return publisher;
}

} // namespace kelvara
