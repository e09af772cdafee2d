// A recording of many generated samples for a benchmark: one run, written
// in batches with appendAll as an import writes them.
#pragma once

#include "recording/recording.h"

#include <QString>

#include <vector>

// Writes `count` samples, sampleAt(0) to sampleAt(count - 1), as one run of
// a new recording at `path`; false when any part cannot be written.
template <typename SampleAt>
bool writeGeneratedRecording(const QString& path, qint64 count, SampleAt sampleAt)
{
    constexpr std::size_t BatchSize = 100'000;
    kelvara::RecordingFile file;
    if (file.open(path) != kelvara::RecordingFile::OpenResult::Opened || !file.beginRun({}))
        return false;
    std::vector<kelvara::Sample> batch;
    batch.reserve(BatchSize);
    for (qint64 i = 0; i < count; ++i) {
        batch.push_back(sampleAt(i));
        if (batch.size() == BatchSize) {
            if (!file.appendAll(batch))
                return false;
            batch.clear();
        }
    }
    return file.appendAll(batch) && file.endRun();
}
