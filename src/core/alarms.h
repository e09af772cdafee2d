// Alarms: per-channel limits, rate of change and sensor faults, watched as a
// sink of the station so that the window and the logger raise, clear and
// record the same alarms from the same samples.
//
// States follow the usual process-control model: an alarm is Normal until
// its condition holds (for the on-delay), then ActiveUnacknowledged; an
// acknowledgement makes it ActiveAcknowledged. When the condition is gone
// (past the deadband, for the off-delay) it returns to Normal, or, where the
// channel latches and nobody has acknowledged it, to ClearedUnacknowledged
// until acknowledged. Shelving hides an alarm for a while (evaluation goes
// on underneath); Disabled alarms are not evaluated at all.
//
// Every time the engine is handed comes from the caller (the sample's time,
// the tick's time, the moment of an acknowledgement): tests drive it on a
// simulated clock.
#pragma once

#include "core/channels.h"
#include "core/sample.h"
#include "core/stationsink.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace kelvara {

// What an alarm watches. Each (channel, kind) is one alarm.
enum class AlarmKind
{
    HighHigh,    // temperature at or above the high-high limit
    High,        // at or above the high limit
    Low,         // at or below the low limit
    LowLow,      // at or below the low-low limit
    RateUp,      // rising faster than the rate limit, degrees per minute
    RateDown,    // falling faster than it
    SensorFault, // the status byte says the value is not valid
    Stale,       // no sample for the channel for staleAfter while sampling
};
constexpr int AlarmKindCount = 8;

enum class AlarmSeverity
{
    Low,
    Medium,
    High,
    Critical,
};

enum class AlarmState
{
    Normal,
    ActiveUnacknowledged,
    ActiveAcknowledged,
    ClearedUnacknowledged, // latched: back to normal, not yet acknowledged
    Shelved,
    Disabled,
};

// Stable lower-case names, used in files, the recording, MQTT and the
// logger's console: "high_high", "high", "low", "low_low", "rate_up",
// "rate_down", "sensor_fault", "stale"; "low", "medium", "high",
// "critical"; "normal", "active_unacknowledged", "active_acknowledged",
// "cleared_unacknowledged", "shelved", "disabled". The parsers take exactly
// these and return nothing for anything else.
QString alarmKindName(AlarmKind kind);
QString alarmSeverityName(AlarmSeverity severity);
QString alarmStateName(AlarmState state);
std::optional<AlarmKind> alarmKindFromName(QStringView name);
std::optional<AlarmSeverity> alarmSeverityFromName(QStringView name);
std::optional<AlarmState> alarmStateFromName(QStringView name);
// For a user: "High-high", "Rate up", "Sensor fault", "Active, unacknowledged"...
QString alarmKindText(AlarmKind kind);
QString alarmStateText(AlarmState state);
QString alarmSeverityText(AlarmSeverity severity);
// What an alarm's value and limit are counted in, as plain texts give it:
// the channel's `unit` ("C", "F") for a limit, degrees of it per minute
// ("C/min") for a rate, seconds ("s") for a stale alarm whatever the unit;
// empty while the channel has named no unit.
QString alarmQuantityUnit(AlarmKind kind, std::optional<Unit> unit);

// The alarms of one channel. Limits are in the unit the channel shows.
struct ChannelAlarms
{
    std::optional<double> highHigh;
    std::optional<double> high;
    std::optional<double> low;
    std::optional<double> lowLow;
    std::optional<double> ratePerMinute; // degrees per minute, up or down
    bool sensorFault = false;            // alarm on a status that hides the value
    std::optional<std::chrono::seconds> staleAfter;
    double deadband = 0; // degrees the value must come back past a limit to clear
    std::chrono::seconds onDelay{0};
    std::chrono::seconds offDelay{0};
    bool latching = false;
    AlarmSeverity severity = AlarmSeverity::Medium;
    bool runAction = false; // transitions of this channel run the action

    // Whether any alarm is set for the channel; whether that one is.
    bool isSet() const;
    bool isSet(AlarmKind kind) const;
    bool operator==(const ChannelAlarms&) const = default;
};

// A program run on every transition of a channel whose runAction is set:
// no shell; the alarm's fields in the environment (KELVARA_ALARM_CHANNEL,
// _KIND, _STATE, _SEVERITY, _VALUE, _LIMIT, _UNIT, _TIME, KELVARA_STATION).
struct AlarmAction
{
    QString program; // empty: no action
    QStringList arguments;
    std::chrono::seconds timeout{30};     // killed when still running then
    std::chrono::seconds minInterval{60}; // at most one run per this

    bool operator==(const AlarmAction&) const = default;
};

struct AlarmConfig
{
    std::array<ChannelAlarms, ChannelCount> channels{};
    AlarmAction action;

    const ChannelAlarms& channel(int n) const { return channels[channelIndex(n)]; }
    ChannelAlarms& channel(int n) { return channels[channelIndex(n)]; }
    bool operator==(const AlarmConfig&) const = default;
};

// Why `config` cannot be used, for a user (naming the channel and the field:
// "Channel 3: the high limit 80 is above the high-high limit 70."); empty
// when it can. Nothing of a refused configuration is applied anywhere.
QString alarmConfigProblem(const AlarmConfig& config);

// The configuration as a JSON document (docs/alarms.md), and back. Parsing
// refuses unknown keys, a key given twice in one object, wrong types, and
// what alarmConfigProblem() refuses, with `error` saying where; numbers are
// read and written the same in every locale.
QByteArray alarmConfigToJson(const AlarmConfig& config);
std::optional<AlarmConfig> alarmConfigFromJson(const QByteArray& json, QString* error);

// The largest alarm file read.
constexpr qint64 MaxAlarmFileBytes = qint64{1024} * 1024;
// The configuration in the JSON file `path`; nothing, with `error` saying
// why (without the path), when it cannot be read or used.
std::optional<AlarmConfig> readAlarmConfigFile(const QString& path, QString* error);

// One change of one alarm's state.
struct AlarmTransition
{
    QDateTime time;
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    AlarmState state = AlarmState::Normal; // the state entered
    AlarmState previous = AlarmState::Normal;
    AlarmSeverity severity = AlarmSeverity::Medium;
    // What caused it, if anything: the temperature; for a rate alarm the
    // rate in degrees per minute, for a stale one the seconds without a
    // sample. Changes that no sample caused carry the alarm's last value.
    std::optional<double> value;
    std::optional<double> limit; // the limit (or rate, or stale seconds)
    // The channel's unit, that of the value and the limit; none for a stale
    // alarm, whose value and limit are seconds.
    std::optional<Unit> unit;

    bool operator==(const AlarmTransition&) const = default;
};

// How a run of the action ended, recorded as an event.
struct AlarmActionResult
{
    enum class Outcome
    {
        Exited,        // exitCode holds its status
        Crashed,       // ended by a signal
        TimedOut,      // killed at its timeout
        FailedToStart, // not found, not executable
        RateLimited,   // not run: the last run was less than minInterval ago
    };
    QDateTime time;
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    Outcome outcome = Outcome::Exited;
    int exitCode = 0;
};
QString alarmActionOutcomeName(AlarmActionResult::Outcome outcome); // "exited", "crashed", ...

// An acknowledgement or a shelving someone gave that changed an alarm, and
// who: a user's name, or the name of the HTTP token used.
struct AlarmHandling
{
    enum class Action
    {
        Acknowledged,
        Shelved, // until shelvedUntil
        Unshelved,
    };
    QDateTime time;
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    Action action = Action::Acknowledged;
    QString by; // empty: not said
    QDateTime shelvedUntil;
};

// The current state of one alarm, as lists show it.
struct AlarmStatus
{
    int channel = 0;
    AlarmKind kind = AlarmKind::High;
    AlarmState state = AlarmState::Normal;
    AlarmSeverity severity = AlarmSeverity::Medium;
    QDateTime since;             // when it entered the state
    std::optional<double> value; // the last value that changed it
    std::optional<double> limit;
    std::optional<Unit> unit; // as AlarmTransition's: none for a stale alarm
    QDateTime shelvedUntil;   // while Shelved
};

// How much a state needs someone: an unacknowledged active alarm most, then
// one still active, then one that latched, then shelved, then disabled;
// Normal least (0).
int alarmStateImportance(AlarmState state);
// The state of `alarms` that needs someone most; Normal for none.
AlarmState mostImportantAlarmState(const QList<AlarmStatus>& alarms);

// The alarm engine: a sink of the station. Transitions are announced, in
// the order they happen, on the station's thread, as each sample or tick is
// taken.
class AlarmMonitor : public QObject, public StationSink
{
    Q_OBJECT
public:
    explicit AlarmMonitor(QObject* parent = nullptr);
    ~AlarmMonitor() override;

    // A new configuration, valid as alarmConfigProblem() says (a refused one
    // changes nothing and returns false). Alarms no longer set return to
    // Normal (announced, at `when`); the others keep their state.
    bool setConfig(const AlarmConfig& config, const QDateTime& when = QDateTime::currentDateTime());
    const AlarmConfig& config() const { return m_config; }

    // StationSink: limits, rate and sensor faults at the sample's time.
    void takeSample(const Sample& sample) override;
    void takeEvent(StationEvent event, const QDateTime& when) override;
    // Every tick, with or without a sample: stale channels, shelving that
    // ran out.
    void takeTick(const QDateTime& when) override;

    // `by` says who (a user's name, a token's); each alarm it changes is
    // announced by handled(), after its transition.
    void acknowledge(int channel, AlarmKind kind, const QDateTime& when, const QString& by = {});
    void acknowledgeAll(const QDateTime& when, const QString& by = {});
    // Hidden until `when + duration`; then back to what evaluation says.
    void shelve(int channel, AlarmKind kind, std::chrono::seconds duration, const QDateTime& when,
                const QString& by = {});
    void unshelve(int channel, AlarmKind kind, const QDateTime& when, const QString& by = {});
    // Disabled alarms are not evaluated; enabling starts them from Normal.
    void setEnabled(int channel, AlarmKind kind, bool enabled, const QDateTime& when);

    AlarmStatus status(int channel, AlarmKind kind) const;
    // Alarms not Normal, the most severe and most recent first.
    QList<AlarmStatus> activeAlarms() const;
    // Those of one channel.
    QList<AlarmStatus> activeAlarms(int channel) const;
    // The state that matters most for the channel's tab and readout.
    AlarmState channelState(int channel) const;
    // Whether every alarm set on `channel` has been evaluated since it was
    // set or enabled, and is past its delays: its state is what the samples
    // say, not only where it started (a stale alarm counts once a sample
    // came or it was raised, a rate alarm once there was a rate). False
    // while none is set.
    bool isEvaluated(int channel) const;

Q_SIGNALS:
    void transitioned(const kelvara::AlarmTransition& transition);
    // Someone acknowledged, shelved or unshelved an alarm (it changed).
    void handled(const kelvara::AlarmHandling& handling);

private:
    // The one place an alarm's state changes: queued for announce().
    void enter(int channel, AlarmKind kind, AlarmState state, const QDateTime& when,
               std::optional<double> value);
    void announce();
    // `condition` as the latest sample or tick says, at `time` (ms since the
    // epoch of `when`), through the delays into the alarm's state.
    void evaluate(int channel, AlarmKind kind, bool condition, qint64 time, const QDateTime& when,
                  std::optional<double> value);
    // The same once the condition differs from the alarm's: the delays.
    void evaluateChange(int channel, AlarmKind kind, bool condition, qint64 time,
                        const QDateTime& when, std::optional<double> value);
    void expireShelving(int channel, AlarmKind kind, const QDateTime& when);
    void leaveShelf(int channel, AlarmKind kind, const QDateTime& when);

    struct Private;
    AlarmConfig m_config;
    std::unique_ptr<Private> d;
};

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::AlarmTransition)
Q_DECLARE_METATYPE(kelvara::AlarmActionResult)
Q_DECLARE_METATYPE(kelvara::AlarmHandling)
