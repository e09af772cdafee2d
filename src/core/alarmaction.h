// Runs the alarm action: a program with an argument list (never a shell),
// the transition's fields in its environment, killed at its timeout, run at
// most once per its minimum interval. Each run's end is announced.
#pragma once

#include "core/alarms.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kelvara {

class AlarmActionRunner : public QObject
{
    Q_OBJECT
public:
    explicit AlarmActionRunner(QObject* parent = nullptr);
    // Runs still going are killed.
    ~AlarmActionRunner() override;

    void setAction(const AlarmAction& action);
    // Named in KELVARA_STATION.
    void setStationName(const QString& station);

    // Runs the action for `transition` now, or announces RateLimited when
    // the last run began less than minInterval before transition.time.
    void run(const AlarmTransition& transition);

Q_SIGNALS:
    void finished(const kelvara::AlarmActionResult& result);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kelvara
