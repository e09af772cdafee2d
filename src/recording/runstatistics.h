// The statistics of a time range of a recording, per channel: count,
// extremes with their times, time-weighted mean and standard deviation, the
// mean kinetic temperature, the time spent above and below each alarm limit
// and the alarms raised. docs/statistics.md says how each is worked out.
#pragma once

#include "core/alarms.h"
#include "core/channels.h"
#include "device/units.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kelvara {

class RunReader;

// The activation energy the mean kinetic temperature takes unless told
// otherwise, in J/mol, and the gas constant it is divided by.
inline constexpr double DefaultActivationEnergy = 83'144.0;
inline constexpr double GasConstant = 8.314462618; // J/(mol K)

// The alarm limits time is counted against, by alarm kind (high-high, high,
// low, low-low, in that order): each in the unit of the channel's values.
inline constexpr std::array<AlarmKind, 4> LimitKinds = {AlarmKind::HighHigh, AlarmKind::High,
                                                        AlarmKind::Low, AlarmKind::LowLow};
using ChannelLimits = std::array<std::optional<double>, LimitKinds.size()>;
using RunLimits = std::array<ChannelLimits, ChannelCount>;

// The limits of an alarm configuration.
RunLimits limitsOf(const AlarmConfig& config);

struct StatisticsRequest
{
    qint64 fromMs = 0; // the samples with fromMs <= utc_ms < toMs
    qint64 toMs = 0;
    double activationEnergy = DefaultActivationEnergy; // J/mol
    // Nothing: the limits the recording's alarm transitions name, the
    // latest before toMs of each channel and kind.
    std::optional<RunLimits> limits = std::nullopt;
};

// The time the samples of one channel stood at or above a limit, and below it.
struct LimitTime
{
    AlarmKind kind = AlarmKind::High;
    double limit = 0;
    qint64 atOrAboveMs = 0;
    qint64 belowMs = 0;
};

struct ChannelStatistics
{
    int channel = 0;
    // The unit of every value here: the channel's newest (values recorded
    // in the other one converted).
    std::optional<Unit> unit;
    qint64 count = 0; // samples that show a value; 0: nothing below counts
    double min = 0;
    qint64 minMs = 0; // the first time it was reached
    double max = 0;
    qint64 maxMs = 0;
    double mean = 0;              // weighted by the time each sample stands for
    double standardDeviation = 0; // the same weights, population form
    // None when a value lies at or below absolute zero.
    std::optional<double> meanKinetic;
    qint64 coveredMs = 0; // the time the samples stand for, all together
    std::vector<LimitTime> limits;
    int activations = 0; // alarms of the channel raised in the range
};

struct RunStatistics
{
    qint64 fromMs = 0;
    qint64 toMs = 0;
    double activationEnergy = DefaultActivationEnergy;
    bool limitsRecorded = false; // the limits are those the recording names
    std::array<ChannelStatistics, ChannelCount> channels{};
};

// The statistics of `request`'s range of the recording `reader` has open,
// read in parts side by side on connections of their own. Nothing, with
// `error`, when the rows cannot be read.
std::optional<RunStatistics> runStatistics(RunReader& reader, const StatisticsRequest& request,
                                           QString* error = nullptr);

// A run of a program that recorded into the file, as its `run` row says.
struct RecordedRun
{
    qint64 id = 0;
    QString programVersion;
    QString port;
    qint64 baudRate = 0;
    qint64 dataBits = 0;
    qint64 stopBits = 0; // as QSerialPort's enumerations (docs/recording-format.md)
    qint64 parity = 0;
    qint64 flowControl = 0;
    qint64 startedMs = 0;
    std::optional<qint64> endedMs; // none while it runs, or after a crash
};
// The runs of the recording `reader` has open that overlap fromMs to toMs
// (a run without an end reaches the last sample), by start.
std::vector<RecordedRun> recordedRuns(RunReader& reader, qint64 fromMs, qint64 toMs);

// The mean kinetic temperature of values in degrees Celsius with weights,
// in degrees Celsius: (ΔH/R) / −ln(Σ wᵢ e^(−ΔH/(R·Tᵢ)) / Σ wᵢ), T in kelvin.
std::optional<double> meanKineticTemperature(const std::vector<std::pair<double, double>>& values,
                                             double activationEnergy = DefaultActivationEnergy);

// The statistics as CSV, one line per channel with samples (docs/statistics.md
// names the columns); numbers with a "." in every locale, times in ms and
// ISO 8601 UTC.
QByteArray statisticsCsv(const RunStatistics& statistics);

} // namespace kelvara
