/*
 * Works out, for a span of a recording, each channel's extremes, mean, deviation, mean kinetic
 * temperature and time on either side of its alarm limits, and writes them as CSV. A sample is
 * weighted by the time until the channel's next row, unless a break lies between. runStatistics()
 * gathers breaks and limits into a Plan, readParts() sums ranges of ids side by side, and
 * joinParts() adds them in id order and weighs the rows at their edges. Threads share only what
 * they read. Sums are held in degrees Celsius and turned into the channel's unit at the end.
 */
#include "recording/runstatistics.h"

#include "core/isotime.h"
#include "recording/runreader.h"
#include "recording/statement.h"
#include "recording/summaries.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QThread>
#include <QTimeZone>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

constexpr double ZeroCelsiusInKelvin = 273.15;
constexpr std::size_t LimitCount = LimitKinds.size();

// Where a sample cannot stand for the time up to the next one: the
// thermometer was lost, or another run began, in between.
class Breaks
{
public:
    explicit Breaks(std::vector<qint64> times) : m_times(std::move(times))
    {
        std::sort(m_times.begin(), m_times.end());
    }
    // Whether one lies in (fromMs, toMs].
    bool between(qint64 fromMs, qint64 toMs) const
    {
        if (m_times.empty())
            return false;
        // A break at 1000 parts rows at 500 and 1000 but not rows at 1000 and 2000: a row in the
        // same millisecond as a break belongs after it.
        const auto it = std::upper_bound(m_times.begin(), m_times.end(), fromMs);
        return it != m_times.end() && *it <= toMs;
    }

private:
    std::vector<qint64> m_times;
};

// A row of a channel: its time, and the value it shows in degrees Celsius
// with its term of the mean kinetic temperature, e^(-ΔH/(R T)).
struct Row
{
    qint64 ms = 0;
    std::optional<double> celsius;
    double kinetic = 0;
};

// Whether `next` follows `row` in time with nothing between that breaks them.
bool joined(const Row& row, qint64 nextMs, const Breaks& breaks)
{
    // A row timed before its predecessor, as after a clock set back, is not joined; two rows at
    // the same time are, with 0 ms between them.
    return nextMs >= row.ms && !breaks.between(row.ms, nextMs);
}

// The time `row` stands for: up to the channel's next row when they are
// joined, else the interval before it (from `previousMs`, its row before
// when joined); none when neither is known here.
std::optional<qint64> standsFor(const Row& row, std::optional<qint64> previousMs,
                                std::optional<qint64> nextMs, const Breaks& breaks)
{
    // For rows at 0, 1000 and 9000 with a break at 1500, the row at 0 stands for the 1000 ms up to
    // the next, and the one at 1000 for the 1000 ms before it, not for the 8000 after.
    if (nextMs && joined(row, *nextMs, breaks))
        return *nextMs - row.ms;
    if (previousMs)
        return row.ms - *previousMs;
    return std::nullopt;
}

// Sums over one channel's values, in degrees Celsius: of the values less
// a shift near them (the first one), so that the squares lose nothing to
// the values' size; weighted by time, and plain for a channel whose samples
// stand for no time.
struct Sums
{
    qint64 count = 0;
    double min = 0;
    double max = 0;
    qint64 minMs = 0;
    qint64 maxMs = 0;
    double shift = 0;
    double weight = 0;
    double sum = 0;     // of w (x - shift)
    double squares = 0; // of w (x - shift)²
    double kinetic = 0; // of w e^(-ΔH/(R T))
    double plainSum = 0;
    double plainSquares = 0;
    double plainKinetic = 0;
    // Set by readPart(): such a value adds 0 to the kinetic sums, so no mean kinetic temperature
    // is taken from them.
    bool belowAbsoluteZero = false;
    std::array<qint64, LimitCount> atOrAboveMs{};
    std::array<qint64, LimitCount> belowMs{};

    // A value seen: counted, and weighted later by weigh().
    void see(qint64 ms, double celsius, double kineticTerm)
    {
        if (count == 0) {
            min = max = shift = celsius;
            minMs = maxMs = ms;
        } else if (celsius < min) {
            min = celsius;
            minMs = ms;
        } else if (celsius > max) {
            max = celsius;
            maxMs = ms;
        }
        ++count;
        const double x = celsius - shift;
        plainSum += x;
        plainSquares += x * x;
        plainKinetic += kineticTerm;
    }
    // Adds a value's weight once its time is known, which is after see() except for a part's
    // waiting first row: joinParts() weighs that one just before it merges the part that counted
    // it.
    void weigh(double celsius, double kineticTerm, qint64 ms,
               const std::array<std::optional<double>, LimitCount>& limits)
    {
        if (ms <= 0)
            return;
        const double w = double(ms);
        const double x = celsius - shift;
        weight += w;
        sum += w * x;
        squares += w * x * x;
        kinetic += w * kineticTerm;
        for (std::size_t k = 0; k < LimitCount; ++k) {
            if (!limits[k])
                continue;
            // A value equal to the limit counts as at or above it, for the low kinds too.
            if (celsius >= *limits[k])
                atOrAboveMs[k] += ms;
            else
                belowMs[k] += ms;
        }
    }
    // Those of rows after these.
    void merge(const Sums& other)
    {
        // Within a part a row is weighed only after see() counted it there, so no count also means
        // no weights to lose.
        if (other.count == 0)
            return;
        if (count == 0) {
            // Weights of rows counted before (at the parts' edges) keep
            // the shift they were taken with.
            const Sums edges = *this;
            *this = other;
            // A row of 20 °C weighed for 1000 ms against shift 0 has sum 20000; with the shift now
            // 21, d is -21 and the sum becomes -1000, which is 1000 * (20 - 21).
            addShifted(edges, edges.shift - shift);
            return;
        }
        if (other.min < min) {
            min = other.min;
            minMs = other.minMs;
        }
        if (other.max > max) {
            max = other.max;
            maxMs = other.maxMs;
        }
        count += other.count;
        // x - shift is (x - other.shift) + d, and its square expands to the three terms added.
        // With shifts 20 and 23 and one value of 23 in `other`, d is 3: the plain sum grows by 3
        // and the plain squares by 9.
        const double d = other.shift - shift;
        plainSquares += other.plainSquares + 2 * d * other.plainSum + double(other.count) * d * d;
        plainSum += other.plainSum + double(other.count) * d;
        plainKinetic += other.plainKinetic;
        addShifted(other, d);
        belowAbsoluteZero = belowAbsoluteZero || other.belowAbsoluteZero;
    }
    // The weighted sums of `other`, whose shift is `d` above this one's.
    void addShifted(const Sums& other, double d)
    {
        squares += other.squares + 2 * d * other.sum + other.weight * d * d;
        sum += other.sum + other.weight * d;
        weight += other.weight;
        kinetic += other.kinetic;
        for (std::size_t k = 0; k < LimitCount; ++k) {
            atOrAboveMs[k] += other.atOrAboveMs[k];
            belowMs[k] += other.belowMs[k];
        }
    }
    double mean() const { return shift + sum / weight; }
    // A shift does not change a variance, so it is not added back as in mean(). Both need a weight
    // above 0, which runStatistics() checks first.
    double variance() const { return squares / weight - (sum / weight) * (sum / weight); }
    double plainMean() const { return shift + plainSum / double(count); }
    double plainVariance() const
    {
        const double m = plainSum / double(count);
        return plainSquares / double(count) - m * m;
    }
};

// What one part of the rows gave for one channel: its sums, and its first
// and last rows, whose weights depend on the parts beside it.
struct ChannelPart
{
    Sums sums;
    bool any = false;
    Row first;
    bool firstWaits = false; // stands for the interval before it: the part before knows it
    Row last;                // stands for a time the part after knows
    std::optional<qint64> lastPreviousMs; // of the row before `last`, when joined
    bool single = false;                  // `last` is `first`
};

struct Part
{
    qint64 fromId = 0;
    qint64 toId = 0;
    bool failed = false;
    std::array<ChannelPart, ChannelCount> channels{};
};

// What every part needs to know.
struct Plan
{
    qint64 fromMs = 0;
    qint64 toMs = 0;
    double energyOverR = DefaultActivationEnergy / GasConstant;
    std::array<std::array<std::optional<double>, LimitCount>, ChannelCount> celsiusLimits{};
    // Not owned: it lives in runStatistics() until after the threads are joined, and must be set
    // before a part is read.
    const Breaks* breaks = nullptr;

    double kineticTerm(double celsius) const
    {
        const double kelvin = celsius + ZeroCelsiusInKelvin;
        // At absolute zero or below the quotient has no meaning and 0 is given; readPart() marks
        // the channel. With energyOverR 10000, 25 °C gives exp(-10000 / 298.15), about 2.7e-15.
        return kelvin > 0 ? std::exp(-energyOverR / kelvin) : 0.0;
    }
    void weigh(std::size_t channel, Sums& sums, const Row& row, qint64 ms) const
    {
        if (row.celsius)
            sums.weigh(*row.celsius, row.kinetic, ms, celsiusLimits[channel]);
    }
};

// Goes through the part's rows once, weighing a channel's row only when its next one arrives, as
// only then its time is known. The last row is left unweighed in cp.last for joinParts(), and so
// is a first row that needs the interval before it.
void readPart(sqlite3* db, const Plan& plan, Part& part)
{
    part.failed = false;
    part.channels = {};
    sqlite3_stmt* q = nullptr;
    // SQLite's own calls, a few per row; in id order, the times not by an
    // index (the order of the rows is what the weights follow).
    if (sqlite3_prepare_v2(db,
                           "SELECT channel, utc_ms, temperature, unit, status FROM sample "
                           "WHERE id >= ? AND id <= ? AND +utc_ms >= ? AND +utc_ms < ?",
                           -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        part.failed = true;
        return;
    }
    sqlite3_bind_int64(q, 1, part.fromId);
    sqlite3_bind_int64(q, 2, part.toId);
    sqlite3_bind_int64(q, 3, plan.fromMs);
    sqlite3_bind_int64(q, 4, plan.toMs);
    const Breaks& breaks = *plan.breaks;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        sqlite3_value* const channelValue = sqlite3_column_value(q, 0);
        sqlite3_value* const timeValue = sqlite3_column_value(q, 1);
        if (sqlite3_value_type(channelValue) != SQLITE_INTEGER ||
            sqlite3_value_type(timeValue) != SQLITE_INTEGER)
            continue;
        const qint64 channel = sqlite3_value_int64(channelValue);
        if (!isChannel(channel))
            continue;
        Row row{sqlite3_value_int64(timeValue), std::nullopt};
        // The value shown, as the summaries and the chart take it.
        sqlite3_value* const unitValue = sqlite3_column_value(q, 3);
        sqlite3_value* const temperatureValue = sqlite3_column_value(q, 2);
        sqlite3_value* const statusValue = sqlite3_column_value(q, 4);
        const int valueType = sqlite3_value_type(temperatureValue);
        const int statusType = sqlite3_value_type(statusValue);
        if (sqlite3_value_type(unitValue) == SQLITE_TEXT && sqlite3_value_bytes(unitValue) == 1 &&
            (valueType == SQLITE_FLOAT || valueType == SQLITE_INTEGER) &&
            (statusType == SQLITE_NULL ||
             (statusType == SQLITE_INTEGER && sqlite3_value_int64(statusValue) == 0))) {
            const unsigned char letter = *sqlite3_value_text(unitValue);
            const std::optional<Unit> unit = letter == 'C'   ? std::optional(Unit::Celsius)
                                             : letter == 'F' ? std::optional(Unit::Fahrenheit)
                                                             : std::nullopt;
            row.celsius = summaries::shownCelsius(sqlite3_value_double(temperatureValue), unit, 0);
        }
        const std::size_t c = channelIndex(int(channel));
        ChannelPart& cp = part.channels[c];
        // A row without a value is not counted but goes on below: it still limits how long the row
        // before it stands.
        if (row.celsius) {
            row.kinetic = plan.kineticTerm(*row.celsius);
            cp.sums.see(row.ms, *row.celsius, row.kinetic);
            if (*row.celsius + ZeroCelsiusInKelvin <= 0)
                cp.sums.belowAbsoluteZero = true;
        }
        if (!cp.any) {
            cp.any = true;
            cp.first = cp.last = row;
            cp.single = true;
            continue;
        }
        // `row` settles the time of cp.last. Where that finds none, a first row may still be
        // joined to the part before and waits; a later row stands alone between breaks and gets no
        // weight.
        const std::optional<qint64> stood = standsFor(cp.last, cp.lastPreviousMs, row.ms, breaks);
        if (stood)
            plan.weigh(c, cp.sums, cp.last, *stood);
        else if (cp.single)
            cp.firstWaits = true;
        // To be set before cp.last is replaced: it is the time of the row that becomes the
        // predecessor, and none across a break, so that no interval reaches over one.
        cp.lastPreviousMs =
            joined(cp.last, row.ms, breaks) ? std::optional(cp.last.ms) : std::nullopt;
        cp.last = row;
        cp.single = false;
    }
    part.failed = rc != SQLITE_DONE;
    sqlite3_finalize(q);
}

// The parts side by side, each on a connection of its own (the first on
// this thread); a part that could not be read so is read again on `db`.
std::vector<Part> readParts(const RunReader::RowAccess& access, const Plan& plan)
{
    const qint64 rows = access.lastId - access.firstId + 1;
    const int count = rows < 500'000 ? 1 : std::clamp(QThread::idealThreadCount(), 1, 8);
    std::vector<Part> parts(static_cast<std::size_t>(count));
    const auto runAlone = [&access, &plan](Part& part) {
        sqlite3* other = nullptr;
        if (access.openAlike && access.openAlike(&other))
            readPart(other, plan, part);
        else
            part.failed = true;
        sqlite3_close(other);
    };
    std::vector<std::thread> threads;
    for (int p = 0; p < count; ++p) {
        Part& part = parts[std::size_t(p)];
        // For ids 1 to 1000000 in four parts: 1 to 250000, 250001 to 500000, and so on; the last
        // one ends at lastId whatever the remainder.
        part.fromId = access.firstId + rows * p / count;
        part.toId = access.firstId + rows * (p + 1) / count - 1;
        if (p > 0)
            threads.emplace_back([&runAlone, &part] { runAlone(part); });
    }
    if (count > 1)
        runAlone(parts[0]);
    else
        readPart(access.db, plan, parts[0]);
    for (std::thread& t : threads)
        t.join();
    // After the join, since access.db is for one thread. A part that fails here too keeps its
    // mark, and runStatistics() then returns nothing.
    for (Part& part : parts) {
        if (part.failed)
            readPart(access.db, plan, part);
    }
    return parts;
}

// One channel's sums over every part, the rows at their edges weighed.
Sums joinParts(const std::vector<Part>& parts, std::size_t c, const Plan& plan)
{
    const Breaks& breaks = *plan.breaks;
    Sums total;
    // The channel's latest row so far, not yet weighed: the next part with a row of this channel,
    // perhaps several parts on, decides its time.
    std::optional<Row> carry;
    std::optional<qint64> carryPreviousMs;
    for (const Part& part : parts) {
        const ChannelPart& cp = part.channels[c];
        if (!cp.any)
            continue;
        // The edge rows were counted in their parts: only their weights here.
        if (carry) {
            if (const auto stood = standsFor(*carry, carryPreviousMs, cp.first.ms, breaks))
                plan.weigh(c, total, *carry, *stood);
        }
        const bool linked = carry && joined(*carry, cp.first.ms, breaks);
        // Say part one ends with a row at 5000, part two starts with one at 6000, and a break at
        // 6500 comes before its next row: the row at 6000 found no time in its own part and gets
        // the 1000 ms before it here. A part's only row does not wait this way; it is weighed as
        // `carry`.
        if (cp.firstWaits && linked)
            plan.weigh(c, total, cp.first, cp.first.ms - carry->ms);
        total.merge(cp.sums);
        // A part with one row does not know the row before it; the carried row is that one if they
        // are joined. This must come before `carry` moves on.
        carryPreviousMs =
            cp.single ? (linked ? std::optional(carry->ms) : std::nullopt) : cp.lastPreviousMs;
        carry = cp.last;
    }
    // The channel's last row has no next one and takes the interval before it. A channel with a
    // single row gets no weight at all.
    if (carry) {
        if (const auto stood = standsFor(*carry, carryPreviousMs, std::nullopt, breaks))
            plan.weigh(c, total, *carry, *stood);
    }
    return total;
}

// The limits of the alarm settings in force at `toMs`, as the latest run
// start or change of them before it recorded them; none in a file written
// before those were recorded.
std::optional<RunLimits> auditedLimits(sqlite3* db, qint64 toMs)
{
    // Newest first, the higher id first among equal times: the loop returns the first settings it
    // can read and otherwise goes on to older ones.
    Statement q(db, "SELECT kind, new_value FROM audit_event WHERE typeof(utc_ms) = 'integer' "
                    "AND utc_ms <= ? AND (kind = 'run_started' OR (kind = 'setting_changed' AND "
                    "setting = 'alarms')) ORDER BY utc_ms DESC, id DESC");
    q.bind(toMs);
    while (q.step()) {
        QByteArray json = q.text(1).toUtf8();
        // A run start holds an object with the alarm settings under `alarms`, a change holds those
        // settings alone; the inner object is written out again so that one parser takes both.
        if (q.text(0) == u"run_started"_s) {
            const QJsonValue alarms = QJsonDocument::fromJson(json).object().value(u"alarms"_s);
            if (!alarms.isObject())
                continue; // a start that does not name them
            json = QJsonDocument(alarms.toObject()).toJson(QJsonDocument::Compact);
        }
        if (const auto config = alarmConfigFromJson(json, nullptr))
            return limitsOf(*config);
    }
    return std::nullopt;
}

// The limits the recording's transitions name: the latest before `toMs`
// of each channel and kind, in the channel's unit.
RunLimits recordedLimits(sqlite3* db, qint64 toMs,
                         const std::array<std::optional<Unit>, ChannelCount>& units)
{
    if (const auto audited = auditedLimits(db, toMs))
        return *audited;
    RunLimits limits{};
    Statement q(db, "SELECT channel, kind, limit_value, unit FROM alarm_event WHERE state IS NOT "
                    "NULL AND typeof(utc_ms) = 'integer' AND utc_ms < ? AND "
                    "typeof(channel) = 'integer' AND limit_value IS NOT NULL ORDER BY utc_ms, id");
    q.bind(toMs);
    // Oldest first, so a later transition overwrites an earlier one of the same channel and kind,
    // and the latest is left.
    while (q.step()) {
        const qint64 channel = q.integer(0);
        const auto kind = alarmKindFromName(q.text(1));
        const auto limit = q.temperature(2);
        const auto unit = summaries::unitOfLetter(q.text(3).toStdString());
        if (!isChannel(channel) || !kind || !limit || !unit)
            continue;
        const auto k = std::find(LimitKinds.begin(), LimitKinds.end(), *kind);
        if (k == LimitKinds.end())
            continue;
        const std::size_t c = channelIndex(int(channel));
        // A limit of 77 °F on a channel shown in Celsius is kept as 25; a channel with no unit
        // known keeps the transition's own.
        const Unit shown = units[c].value_or(*unit);
        limits[c][std::size_t(k - LimitKinds.begin())] =
            summaries::fromCelsius(summaries::toCelsius(*limit, *unit), shown);
    }
    return limits;
}

} // namespace

RunLimits limitsOf(const AlarmConfig& config)
{
    RunLimits limits{};
    for (int n = 1; n <= ChannelCount; ++n) {
        const ChannelAlarms& a = config.channel(n);
        // The order has to be that of LimitKinds, since the code above and below pairs a limit
        // with its kind by index alone.
        limits[channelIndex(n)] = {a.highHigh, a.high, a.low, a.lowLow};
    }
    return limits;
}

// Averages e^(-ΔH/(R T)) over the weights and solves for the temperature that gives this average:
// for equal values it is the value itself. The weights may be in any unit, as only their ratios
// matter. There is no answer for an empty list, for a value at or below absolute zero, or when the
// weights do not add up to more than 0.
std::optional<double> meanKineticTemperature(const std::vector<std::pair<double, double>>& values,
                                             double activationEnergy)
{
    const double energyOverR = activationEnergy / GasConstant;
    double weights = 0;
    double sum = 0;
    for (const auto& [celsius, weight] : values) {
        const double kelvin = celsius + ZeroCelsiusInKelvin;
        if (kelvin <= 0)
            return std::nullopt;
        weights += weight;
        sum += weight * std::exp(-energyOverR / kelvin);
    }
    if (weights <= 0 || sum <= 0)
        return std::nullopt;
    return energyOverR / -std::log(sum / weights) - ZeroCelsiusInKelvin;
}

// Gives nothing, with `error` set if it is not null, when the recording is not open or a part of
// its rows stays unreadable: partial figures are not returned. A span without rows is no error and
// gives channels with count 0.
std::optional<RunStatistics> runStatistics(RunReader& reader, const StatisticsRequest& request,
                                           QString* error)
{
    RunStatistics out;
    out.fromMs = request.fromMs;
    out.toMs = request.toMs;
    out.activationEnergy = request.activationEnergy;
    const RunReader::RowAccess access = reader.rowAccess(request.fromMs, request.toMs);
    if (!access.db) {
        if (error)
            *error = reader.error().isEmpty() ? u"the recording is not open"_s : reader.error();
        return std::nullopt;
    }
    const RunReader::Extent extent = reader.extent();
    std::vector<qint64> breakTimes = reader.runStarts();
    // Only the loss is needed as a break: it already parts the rows after the thermometer is found
    // again from those before.
    for (const auto& [ms, kind] : reader.events()) {
        if (kind == u"lost"_s)
            breakTimes.push_back(ms);
    }
    const Breaks breaks(std::move(breakTimes));
    out.limitsRecorded = !request.limits;
    const RunLimits limits =
        request.limits ? *request.limits : recordedLimits(access.db, request.toMs, extent.units);

    Plan plan;
    plan.fromMs = request.fromMs;
    plan.toMs = request.toMs;
    plan.energyOverR = request.activationEnergy / GasConstant;
    plan.breaks = &breaks;
    for (std::size_t c = 0; c < std::size_t(ChannelCount); ++c) {
        const Unit unit = extent.units[c].value_or(Unit::Celsius);
        for (std::size_t k = 0; k < LimitCount; ++k) {
            if (limits[c][k])
                plan.celsiusLimits[c][k] = summaries::toCelsius(*limits[c][k], unit);
        }
    }
    std::vector<Part> parts;
    if (request.fromMs < request.toMs && access.firstId <= access.lastId)
        parts = readParts(access, plan);
    for (const Part& part : parts) {
        if (part.failed) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(access.db));
            return std::nullopt;
        }
    }

    for (int n = 1; n <= ChannelCount; ++n) {
        const std::size_t c = channelIndex(n);
        ChannelStatistics& s = out.channels[c];
        s.channel = n;
        s.unit = extent.units[c];
        const Unit unit = s.unit.value_or(Unit::Celsius);
        const Sums sums = joinParts(parts, c, plan);
        s.count = sums.count;
        const auto inUnit = [unit](double celsius) {
            return summaries::fromCelsius(celsius, unit);
        };
        // A difference of degrees, not a temperature.
        const double scale = unit == Unit::Fahrenheit ? 9.0 / 5.0 : 1.0;
        if (sums.count > 0) {
            s.min = inUnit(sums.min);
            s.minMs = sums.minMs;
            s.max = inUnit(sums.max);
            s.maxMs = sums.maxMs;
            const bool weighted = sums.weight > 0;
            s.mean = inUnit(weighted ? sums.mean() : sums.plainMean());
            const double variance = weighted ? sums.variance() : sums.plainVariance();
            // A deviation of 2 °C is 3.6 °F, without the 32 that a temperature would get. The
            // variance is held at 0 or above because rounding can make it slightly negative, and
            // its root would be no number.
            s.standardDeviation = std::sqrt(std::max(0.0, variance)) * scale;
            const double kinetic =
                weighted ? sums.kinetic / sums.weight : sums.plainKinetic / double(sums.count);
            // Undoes the mean as meanKineticTemperature() does. It stays unset when a value at or
            // below absolute zero took part or the terms all underflowed to 0.
            if (!sums.belowAbsoluteZero && kinetic > 0 && std::isfinite(kinetic))
                s.meanKinetic = inUnit(plan.energyOverR / -std::log(kinetic) - ZeroCelsiusInKelvin);
            s.coveredMs = qint64(sums.weight);
        }
        for (std::size_t k = 0; k < LimitCount; ++k) {
            if (limits[c][k])
                s.limits.push_back(
                    {LimitKinds[k], *limits[c][k], sums.atOrAboveMs[k], sums.belowMs[k]});
        }
        for (const AlarmMark& mark : reader.alarmMarks()) {
            const auto active = [](AlarmState state) {
                return state == AlarmState::ActiveUnacknowledged ||
                       state == AlarmState::ActiveAcknowledged;
            };
            // Counts entries into an active state from an inactive one: acknowledging an active
            // alarm is no new activation, and one active since before `fromMs` is not counted.
            if (mark.channel == n && mark.utcMs >= request.fromMs && mark.utcMs < request.toMs &&
                active(mark.state) && !active(mark.previous))
                ++s.activations;
        }
    }
    return out;
}

std::vector<RecordedRun> recordedRuns(RunReader& reader, qint64 fromMs, qint64 toMs)
{
    std::vector<RecordedRun> runs;
    const RunReader::RowAccess access = reader.rowAccess(fromMs, toMs);
    if (!access.db)
        return runs;
    Statement q(access.db, "SELECT id, program_version, port, baud_rate, data_bits, stop_bits, "
                           "parity, flow_control, started_utc_ms, ended_utc_ms FROM run "
                           "WHERE typeof(started_utc_ms) = 'integer' ORDER BY started_utc_ms, id");
    const qint64 lastMs = reader.extent().lastMs;
    while (q.step()) {
        RecordedRun r{q.integer(0), q.text(1),
                      q.text(2),    q.integer(3),
                      q.integer(4), q.integer(5),
                      q.integer(6), q.integer(7),
                      q.integer(8), q.isInteger(9) ? std::optional(q.integer(9)) : std::nullopt};
        // A run with no end recorded lasts until the newest sample, or its own start if that is
        // later. Started at 1000 with the newest sample at 5000, it is listed for 4000 to 8000 but
        // not for 6000 to 8000.
        const qint64 endMs = r.endedMs.value_or(std::max(lastMs, r.startedMs));
        if (r.startedMs < toMs && endMs >= fromMs)
            runs.push_back(std::move(r));
    }
    return runs;
}

QByteArray statisticsCsv(const RunStatistics& statistics)
{
    // The C locale writes a decimal point and no group separators whatever the user's settings; a
    // comma in a number would split the field.
    const QLocale c = QLocale::c();
    const auto number = [&c](double value) { return c.toString(value, 'g', 10).toUtf8(); };
    const auto time = [](qint64 ms) {
        QByteArray out;
        appendIsoTime(out, QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
        return out;
    };
    const auto seconds = [&c](qint64 ms) {
        return c.toString(double(ms) / 1000.0, 'f', 3).toUtf8();
    };
    QByteArray csv = "channel,unit,count,min,min_time,max,max_time,mean,standard_deviation,"
                     "mean_kinetic,covered_s,activations";
    // Three columns for a kind; the rows below go through LimitKinds in the same order, which
    // keeps fields under their headings.
    for (const AlarmKind kind : LimitKinds) {
        const QByteArray name = alarmKindName(kind).toUtf8();
        csv += ',' + name + "_limit," + name + "_at_or_above_s," + name + "_below_s";
    }
    csv += "\r\n";
    for (const ChannelStatistics& s : statistics.channels) {
        if (s.count == 0)
            continue;
        const std::string_view letter = unitLetter(s.unit);
        csv += QByteArray::number(s.channel) + ',' +
               QByteArray(letter.data(), qsizetype(letter.size())) + ',' +
               QByteArray::number(s.count) + ',' + number(s.min) + ',' + time(s.minMs) + ',' +
               number(s.max) + ',' + time(s.maxMs) + ',' + number(s.mean) + ',' +
               number(s.standardDeviation) + ',' +
               (s.meanKinetic ? number(*s.meanKinetic) : QByteArray()) + ',' +
               seconds(s.coveredMs) + ',' + QByteArray::number(s.activations);
        for (const AlarmKind kind : LimitKinds) {
            const auto it = std::find_if(s.limits.begin(), s.limits.end(),
                                         [kind](const LimitTime& l) { return l.kind == kind; });
            // Three empty fields, so that later kinds stay in their columns.
            if (it == s.limits.end())
                csv += ",,,";
            else
                csv += ',' + number(it->limit) + ',' + seconds(it->atOrAboveMs) + ',' +
                       seconds(it->belowMs);
        }
        csv += "\r\n";
    }
    return csv;
}

} // namespace kelvara
