/*
 * Turns temperature samples and clock ticks into a state for each alarm, one per channel and kind,
 * and announces every change. takeSample() and takeTick() work out whether a condition holds and
 * give it to evaluate(); a change passes through the delays in evaluateChange(), then enter()
 * records the new state and queues a transition, and announce() sends the queue. Acknowledging,
 * shelving and disabling use the same enter() and announce(), so whatever calls enter() must see
 * that announce() follows. The configuration and the records in Private are shared by all of these
 * without a lock. The functions before the engine give each enumerator a fixed name and a
 * translated text.
 */
#include "core/alarms.h"

#include "device/units.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Loops over the kinds go through this list, so a new enumerator must be added here or its name is
// not read back and its alarms are passed over. Its order also settles ties in activeAlarms().
constexpr std::array<AlarmKind, AlarmKindCount> AllKinds = {
    AlarmKind::HighHigh, AlarmKind::High,     AlarmKind::Low,         AlarmKind::LowLow,
    AlarmKind::RateUp,   AlarmKind::RateDown, AlarmKind::SensorFault, AlarmKind::Stale,
};
constexpr std::array<AlarmSeverity, 4> AllSeverities = {
    AlarmSeverity::Low, AlarmSeverity::Medium, AlarmSeverity::High, AlarmSeverity::Critical};
constexpr std::array<AlarmState, 6> AllStates = {
    AlarmState::Normal,
    AlarmState::ActiveUnacknowledged,
    AlarmState::ActiveAcknowledged,
    AlarmState::ClearedUnacknowledged,
    AlarmState::Shelved,
    AlarmState::Disabled,
};

// Texts a user sees: translated where a translation is loaded.
struct AlarmTexts
{
    Q_DECLARE_TR_FUNCTIONS(kelvara::AlarmTexts)
};

// Reads a name back by trying the naming function on each enumerator, so that each spelling is
// written down only once. The match is exact: "high" is found, "High" is not.
template <typename Enum, std::size_t N>
std::optional<Enum> fromName(QStringView name, const std::array<Enum, N>& all,
                             QString (*nameOf)(Enum))
{
    for (Enum e : all) {
        if (nameOf(e) == name)
            return e;
    }
    return std::nullopt;
}

} // namespace

// A fixed, untranslated name, which programs run as the alarm action get in their environment.
// Changing one breaks whatever compares with it. There is no default label, so that a compiler can
// warn of an enumerator without a case.
QString alarmKindName(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::HighHigh:
        return u"high_high"_s;
    case AlarmKind::High:
        return u"high"_s;
    case AlarmKind::Low:
        return u"low"_s;
    case AlarmKind::LowLow:
        return u"low_low"_s;
    case AlarmKind::RateUp:
        return u"rate_up"_s;
    case AlarmKind::RateDown:
        return u"rate_down"_s;
    case AlarmKind::SensorFault:
        return u"sensor_fault"_s;
    case AlarmKind::Stale:
        return u"stale"_s;
    }
    return {};
}

// These names are also what the configuration file holds: channelToJson() writes them and
// channelFromJson() reads them back, so a changed spelling makes existing files unreadable.
QString alarmSeverityName(AlarmSeverity severity)
{
    switch (severity) {
    case AlarmSeverity::Low:
        return u"low"_s;
    case AlarmSeverity::Medium:
        return u"medium"_s;
    case AlarmSeverity::High:
        return u"high"_s;
    case AlarmSeverity::Critical:
        return u"critical"_s;
    }
    return {};
}

QString alarmStateName(AlarmState state)
{
    switch (state) {
    case AlarmState::Normal:
        return u"normal"_s;
    case AlarmState::ActiveUnacknowledged:
        return u"active_unacknowledged"_s;
    case AlarmState::ActiveAcknowledged:
        return u"active_acknowledged"_s;
    case AlarmState::ClearedUnacknowledged:
        return u"cleared_unacknowledged"_s;
    case AlarmState::Shelved:
        return u"shelved"_s;
    case AlarmState::Disabled:
        return u"disabled"_s;
    }
    return {};
}

std::optional<AlarmKind> alarmKindFromName(QStringView name)
{
    return fromName(name, AllKinds, &alarmKindName);
}

std::optional<AlarmSeverity> alarmSeverityFromName(QStringView name)
{
    return fromName(name, AllSeverities, &alarmSeverityName);
}

std::optional<AlarmState> alarmStateFromName(QStringView name)
{
    return fromName(name, AllStates, &alarmStateName);
}

// The second argument of tr() tells translators which "High" is meant: the kind, or the severity
// of the same name in alarmSeverityText(). The two may need different words in another language.
QString alarmKindText(AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::HighHigh:
        return AlarmTexts::tr("High-high", "alarm kind");
    case AlarmKind::High:
        return AlarmTexts::tr("High", "alarm kind");
    case AlarmKind::Low:
        return AlarmTexts::tr("Low", "alarm kind");
    case AlarmKind::LowLow:
        return AlarmTexts::tr("Low-low", "alarm kind");
    case AlarmKind::RateUp:
        return AlarmTexts::tr("Rate up", "alarm kind");
    case AlarmKind::RateDown:
        return AlarmTexts::tr("Rate down", "alarm kind");
    case AlarmKind::SensorFault:
        return AlarmTexts::tr("Sensor fault", "alarm kind");
    case AlarmKind::Stale:
        return AlarmTexts::tr("Stale", "alarm kind");
    }
    return {};
}

QString alarmStateText(AlarmState state)
{
    switch (state) {
    case AlarmState::Normal:
        return AlarmTexts::tr("Normal", "alarm state");
    case AlarmState::ActiveUnacknowledged:
        return AlarmTexts::tr("Active, unacknowledged", "alarm state");
    case AlarmState::ActiveAcknowledged:
        return AlarmTexts::tr("Active, acknowledged", "alarm state");
    case AlarmState::ClearedUnacknowledged:
        return AlarmTexts::tr("Cleared, unacknowledged", "alarm state");
    case AlarmState::Shelved:
        return AlarmTexts::tr("Shelved", "alarm state");
    case AlarmState::Disabled:
        return AlarmTexts::tr("Disabled", "alarm state");
    }
    return {};
}

QString alarmSeverityText(AlarmSeverity severity)
{
    switch (severity) {
    case AlarmSeverity::Low:
        return AlarmTexts::tr("Low", "alarm severity");
    case AlarmSeverity::Medium:
        return AlarmTexts::tr("Medium", "alarm severity");
    case AlarmSeverity::High:
        return AlarmTexts::tr("High", "alarm severity");
    case AlarmSeverity::Critical:
        return AlarmTexts::tr("Critical", "alarm severity");
    }
    return {};
}

// The unit to show after an alarm's value or limit. With the letter C, a rate alarm gives "C/min",
// a limit alarm "C", and a stale alarm "s" whatever the unit. An empty letter stays empty, so that
// no "/min" stands alone.
QString alarmQuantityUnit(AlarmKind kind, std::optional<Unit> unit)
{
    if (kind == AlarmKind::Stale)
        return u"s"_s;
    const std::string_view letter = unitLetter(unit);
    QString text = QString::fromLatin1(letter.data(), qsizetype(letter.size()));
    if (!text.isEmpty() && (kind == AlarmKind::RateUp || kind == AlarmKind::RateDown))
        text += u"/min"_s;
    return text;
}

QString alarmActionOutcomeName(AlarmActionResult::Outcome outcome)
{
    switch (outcome) {
    case AlarmActionResult::Outcome::Exited:
        return u"exited"_s;
    case AlarmActionResult::Outcome::Crashed:
        return u"crashed"_s;
    case AlarmActionResult::Outcome::TimedOut:
        return u"timed_out"_s;
    case AlarmActionResult::Outcome::FailedToStart:
        return u"failed_to_start"_s;
    case AlarmActionResult::Outcome::RateLimited:
        return u"rate_limited"_s;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The engine

namespace {

using Millis = qint64;
// In milliseconds: samples more than a minute older than the newest no longer count for the rate.
constexpr Millis RateWindow = 60'000;
// A gap between ticks longer than this many of the last one is a pause (or a
// change of interval): the time without samples starts anew.
constexpr Millis PauseFactor = 3;

// The enumerator's own value is the place in Channel::alarms, so the values must run from 0 to
// AlarmKindCount - 1 without a gap.
std::size_t kindIndex(AlarmKind kind)
{
    return static_cast<std::size_t>(kind);
}

// A (time, value) ring holding about the last minute of one channel's
// temperatures: the rate compares the newest with the oldest. It grows only
// up to the number of samples a minute holds.
class RateWindowBuffer
{
public:
    struct Point
    {
        Millis time;
        double value;
    };

    // Keeps the storage, so filling the ring again does not allocate.
    void clear()
    {
        m_head = 0;
        m_size = 0;
    }
    bool isEmpty() const { return m_size == 0; }
    // Needs a ring that is not empty; ask isEmpty() first.
    const Point& oldest() const { return m_points[m_head]; }

    // A point exactly at `time` stays. The search stops at the first point that is not older,
    // which relies on points being pushed in order of time.
    void dropOlderThan(Millis time)
    {
        while (m_size > 0 && m_points[m_head].time < time) {
            m_head = (m_head + 1) % m_points.size();
            --m_size;
        }
    }

    void push(Point p)
    {
        // True for a ring never used as well, with 0 points in 0 places, so there is storage
        // before the remainder below is taken by its size.
        if (m_size == m_points.size())
            grow();
        // The place after the newest point, wrapped round: with 16 places, head 14 and 5 points it
        // is 19 % 16 = 3.
        m_points[(m_head + m_size) % m_points.size()] = p;
        ++m_size;
    }

private:
    // Doubles the storage, from 16 places to 32, 64 and so on. The points are copied oldest first,
    // which undoes the wrap, so the head goes back to 0. A plain resize would leave a gap in the
    // middle of a wrapped ring.
    void grow()
    {
        std::vector<Point> bigger(std::max<std::size_t>(16, m_points.size() * 2));
        for (std::size_t i = 0; i < m_size; ++i)
            bigger[i] = m_points[(m_head + i) % m_points.size()];
        m_points = std::move(bigger);
        m_head = 0;
    }

    std::vector<Point> m_points;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

} // namespace

struct AlarmMonitor::Private
{
    // One alarm: its announced state and the evaluation beneath it.
    struct Alarm
    {
        // What receivers have been or are about to be told. It is kept apart from `active`, which
        // goes on following the condition while the alarm is shelved.
        AlarmState state = AlarmState::Normal;
        QDateTime since;
        // The last value that came with a change, and the limit then in force. Acknowledging or
        // shelving brings no value of its own and leaves this one standing.
        std::optional<double> value;
        std::optional<double> limit;
        // Valid only while the alarm is shelved; enter() clears it on the way to any other state.
        QDateTime shelvedUntil;
        // Whether the condition holds, after the delays.
        bool active = false;
        // Since when the condition has said otherwise than `active`; none
        // while it agrees.
        std::optional<Millis> changingSince;
        // Whether a verdict of the condition is in `active` (see
        // isEvaluated()).
        bool evaluated = false;
    };

    struct Channel
    {
        std::array<Alarm, AlarmKindCount> alarms;
        RateWindowBuffer rate;
        // That of the channel's last sample, whatever its status.
        std::optional<Unit> unit;
        // From when the time without a sample counts: the last sample, or
        // the last time the count started anew, whichever is later.
        std::optional<Millis> staleFrom;
    };

    std::array<Channel, ChannelCount> channels;
    // None before the first tick and after an event, which makes the next tick start the count of
    // time without samples anew.
    std::optional<Millis> lastTick;
    // The last gap between ticks, against which the next one is judged; none while it is not yet
    // known.
    std::optional<Millis> tickInterval;
    // Changes recorded by enter() and not yet cleared by announce().
    std::vector<AlarmTransition> pending;
    bool announcing = false;
    // Alarms in the Shelved state: while there are none, no shelf expires.
    int shelved = 0;
    // Converting a local time to UTC asks the C library, which looks at the
    // system's zone file each time: most of a tick's cost. The offset of the
    // last conversion stands for the quarter of an hour it was made in, as
    // zones change their offsets only at such boundaries; a time in another
    // quarter, or as far from the last one, is converted anew.
    static constexpr Millis OffsetSpan = Millis{15} * 60 * 1000;
    // A cache that millisOf() fills although it is const, hence mutable. The offset below holds
    // only for the quarter of an hour that starts here.
    mutable std::optional<Millis> offsetSpanStart; // local ms
    mutable Millis lastLocal = 0;
    mutable Millis localToUtc = 0;

    // Milliseconds since the epoch in UTC. Only a valid local time takes the cached way; the
    // others need no lookup of the system's zone or have no date to compute with.
    Millis millisOf(const QDateTime& time) const
    {
        if (time.timeSpec() != Qt::LocalTime || !time.isValid())
            return time.toMSecsSinceEpoch();
        constexpr qint64 JulianDayOfEpoch = 2'440'588;
        // The wall clock's reading counted as if it were UTC, which takes plain arithmetic and no
        // zone.
        const Millis local = (time.date().toJulianDay() - JulianDayOfEpoch) * 86'400'000 +
                             time.time().msecsSinceStartOfDay();
        // The remainder is taken twice so that it is not negative before 1970 either: for -1 it is
        // 899,999, which gives a start of -900,000 and not 0.
        const Millis spanStart = local - (((local % OffsetSpan) + OffsetSpan) % OffsetSpan);
        if (offsetSpanStart != spanStart || std::abs(local - lastLocal) >= OffsetSpan) {
            // At 12:00 local time and 10:00 UTC this is -7,200,000; a sample at 12:05 then only
            // has it added.
            localToUtc = time.toMSecsSinceEpoch() - local;
            offsetSpanStart = spanStart;
        }
        lastLocal = local;
        return local + localToUtc;
    }

    // That of an alarm's value and limit: seconds are no temperature.
    std::optional<Unit> unitOf(int channel, AlarmKind kind) const
    {
        if (kind == AlarmKind::Stale)
            return std::nullopt;
        return channels[channelIndex(channel)].unit;
    }

    // Does not check the channel: callers must have made sure of it with isChannel(). The
    // reference stays good for the monitor's lifetime, as the arrays never move, so it may be held
    // across enter() and announce().
    Alarm& alarm(int channel, AlarmKind kind)
    {
        return channels[channelIndex(channel)].alarms[kindIndex(kind)];
    }
};

namespace {

// About the announced state only: a shelved alarm is not in an active state even when its
// condition holds.
bool isActiveState(AlarmState s)
{
    return s == AlarmState::ActiveUnacknowledged || s == AlarmState::ActiveAcknowledged;
}

// The limit an alarm of `kind` is compared with, if the channel sets it.
std::optional<double> limitOf(const ChannelAlarms& c, AlarmKind kind)
{
    switch (kind) {
    case AlarmKind::HighHigh:
        return c.highHigh;
    case AlarmKind::High:
        return c.high;
    case AlarmKind::Low:
        return c.low;
    case AlarmKind::LowLow:
        return c.lowLow;
    // Both directions share one positive limit; takeSample() compares a falling rate with its
    // negative. Transitions of a falling rate therefore carry a positive limit too.
    case AlarmKind::RateUp:
    case AlarmKind::RateDown:
        return c.ratePerMinute;
    case AlarmKind::SensorFault:
        return std::nullopt;
    case AlarmKind::Stale:
        // In seconds, as is the value that takeTick() gives for this kind.
        if (c.staleAfter)
            return static_cast<double>(c.staleAfter->count());
        return std::nullopt;
    }
    return std::nullopt;
}

// A sensor fault has a switch and no limit, so it cannot be told from limitOf() like the others.
bool isAlarmSet(const ChannelAlarms& c, AlarmKind kind)
{
    if (kind == AlarmKind::SensorFault)
        return c.sensorFault;
    return limitOf(c, kind).has_value();
}

} // namespace

bool ChannelAlarms::isSet(AlarmKind kind) const
{
    return isAlarmSet(*this, kind);
}

AlarmMonitor::AlarmMonitor(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    // Registered so that these types can be passed through queued connections, where Qt has to
    // copy the arguments by type.
    qRegisterMetaType<AlarmTransition>();
    qRegisterMetaType<AlarmActionResult>();
    qRegisterMetaType<AlarmHandling>();
    d->pending.reserve(16);
}

// Defined here because the unique_ptr needs the complete Private to delete it.
AlarmMonitor::~AlarmMonitor() = default;

// Moves one alarm to `state` and queues the transition without sending it, so that several alarms
// can change before any receiver is told. Entering the state an alarm already has does nothing,
// not even to its value. The channel must be valid.
void AlarmMonitor::enter(int channel, AlarmKind kind, AlarmState state, const QDateTime& when,
                         std::optional<double> value)
{
    Private::Alarm& a = d->alarm(channel, kind);
    if (a.state == state)
        return;
    const ChannelAlarms& c = m_config.channel(channel);
    AlarmTransition t;
    t.time = when;
    t.channel = channel;
    t.kind = kind;
    t.state = state;
    t.previous = a.state;
    t.severity = c.severity;
    if (value)
        a.value = value;
    // Taken from the configuration now in force. Where the limit has just been removed, the old
    // one stays, and the transition to Normal still says what it was about.
    if (const auto limit = limitOf(c, kind))
        a.limit = limit;
    t.value = a.value;
    t.limit = a.limit;
    t.unit = d->unitOf(channel, kind);
    // Adds 1 on the way into the shelf and takes 1 off on the way out; other changes add 0. Every
    // change of state must come through here or the count goes wrong, and shelves would not
    // expire.
    d->shelved += int(state == AlarmState::Shelved) - int(a.state == AlarmState::Shelved);
    a.state = state;
    a.since = when;
    if (state != AlarmState::Shelved)
        a.shelvedUntil = QDateTime();
    d->pending.push_back(std::move(t));
}

void AlarmMonitor::announce()
{
    // A receiver may act on the monitor (acknowledge, shelve) while it is
    // told: what that changes is announced after, in order.
    if (d->announcing)
        return;
    // Makes a nested call return at once; the loop below then picks up what that call queued.
    d->announcing = true;
    std::size_t next = 0;
    while (next < d->pending.size()) {
        // A copy, and an index rather than an iterator, because a receiver may cause more to be
        // queued and the vector to move while the signal is out.
        const AlarmTransition t = d->pending[next++];
        Q_EMIT transitioned(t);
    }
    // Only now that the whole queue is sent; emptied earlier, it would upset the index.
    d->pending.clear();
    d->announcing = false;
}

// Most samples and ticks leave every alarm as it is: that much is inline.
inline void AlarmMonitor::evaluate(int channel, AlarmKind kind, bool condition, qint64 time,
                                   const QDateTime& when, std::optional<double> value)
{
    Private::Alarm& a = d->alarm(channel, kind);
    // A disabled alarm is not followed at all, whereas a shelved one is followed in silence.
    if (a.state == AlarmState::Disabled)
        return;
    if (condition == a.active) {
        // A delay must run unbroken. With an on-delay of 10 s, a value over its limit for 8 s and
        // then once below it starts from nothing the next time.
        a.changingSince.reset();
        a.evaluated = true;
        return;
    }
    evaluateChange(channel, kind, condition, time, when, value);
}

// The part of evaluate() for a condition that disagrees with `active`. It waits out the delay,
// takes over the verdict, and then decides which state follows from it. Time passes here only with
// calls: with an on-delay of 5 s and samples at 0, 2, 4 and 6 s, the alarm is raised at 6 s.
void AlarmMonitor::evaluateChange(int channel, AlarmKind kind, bool condition, qint64 time,
                                  const QDateTime& when, std::optional<double> value)
{
    Private::Alarm& a = d->alarm(channel, kind);
    const ChannelAlarms& c = m_config.channel(channel);
    if (!a.changingSince)
        a.changingSince = time;
    // The on-delay holds back raising, the off-delay clearing. With a delay of 0 the first call
    // gets through, as 0 < 0 is false.
    const std::chrono::seconds delay = condition ? c.onDelay : c.offDelay;
    if (time - *a.changingSince < std::chrono::milliseconds(delay).count())
        return;
    a.active = condition;
    a.changingSince.reset();
    a.evaluated = true;
    // Nothing is announced from the shelf, but the verdict in `active` is kept for leaveShelf(),
    // along with the value that led to it.
    if (a.state == AlarmState::Shelved) {
        if (value)
            a.value = value;
        return;
    }
    if (condition) {
        // Also taken from ClearedUnacknowledged: a latched alarm whose condition returns is active
        // again and needs a new acknowledgement.
        if (!isActiveState(a.state))
            enter(channel, kind, AlarmState::ActiveUnacknowledged, when, value);
    } else if (a.state == AlarmState::ActiveUnacknowledged && c.latching) {
        // Latching holds only what nobody has acknowledged. An alarm that was acknowledged while
        // active goes straight to Normal below.
        enter(channel, kind, AlarmState::ClearedUnacknowledged, when, value);
    } else if (isActiveState(a.state)) {
        enter(channel, kind, AlarmState::Normal, when, value);
    }
}

// Does nothing unless the alarm is shelved and its end has been reached; the end itself counts as
// reached. No timer runs for it, so a shelf ends with the next sample, tick or acknowledgement
// that asks.
void AlarmMonitor::expireShelving(int channel, AlarmKind kind, const QDateTime& when)
{
    Private::Alarm& a = d->alarm(channel, kind);
    if (a.state == AlarmState::Shelved && a.shelvedUntil.isValid() && when >= a.shelvedUntil)
        leaveShelf(channel, kind, when);
}

// The state follows from the condition alone. What was there before the shelf is forgotten: an
// alarm acknowledged before it was shelved comes back unacknowledged if its condition still holds,
// and a latched one whose condition has ended comes back Normal.
void AlarmMonitor::leaveShelf(int channel, AlarmKind kind, const QDateTime& when)
{
    Private::Alarm& a = d->alarm(channel, kind);
    enter(channel, kind, a.active ? AlarmState::ActiveUnacknowledged : AlarmState::Normal, when,
          std::nullopt);
}

// All or nothing: a configuration with a problem returns false and leaves the old one working.
// Alarms that are still set keep their state, even when their limit has moved; the next sample or
// tick judges them by the new one.
bool AlarmMonitor::setConfig(const AlarmConfig& config, const QDateTime& when)
{
    if (!alarmConfigProblem(config).isEmpty())
        return false;
    m_config = config;
    for (int n = 1; n <= ChannelCount; ++n) {
        const ChannelAlarms& c = m_config.channel(n);
        for (AlarmKind kind : AllKinds) {
            if (isAlarmSet(c, kind))
                continue;
            // From any state, shelved and disabled included, so an alarm that is no longer set is
            // not left standing. One already Normal queues nothing.
            enter(n, kind, AlarmState::Normal, when, std::nullopt);
            Private::Alarm& a = d->alarm(n, kind);
            a.active = false;
            a.changingSince.reset();
            a.evaluated = false;
            // After enter(), whose transition still carries the last value and limit.
            a.value.reset();
            a.limit.reset();
        }
        // Otherwise a rate limit set again later could be compared with temperatures from before
        // it was removed.
        if (!c.ratePerMinute)
            d->channels[channelIndex(n)].rate.clear();
    }
    announce();
    return true;
}

// Judges one sample against every alarm set for its channel. Shelves that have run out are ended
// first, so that the sample finds those alarms able to change state openly. All changes are queued
// and announced together at the end, once the channel is up to date.
void AlarmMonitor::takeSample(const Sample& sample)
{
    if (!isChannel(sample.channel))
        return;
    const int n = sample.channel;
    const ChannelAlarms& c = m_config.channel(n);
    Private::Channel& ch = d->channels[channelIndex(n)];
    const Millis time = d->millisOf(sample.time);
    // Degrees of another unit are no rate.
    if (sample.unit != ch.unit)
        ch.rate.clear();
    ch.unit = sample.unit;
    // Before the status is looked at: a sample that reports a fault is still a sample, and the
    // channel is not stale.
    ch.staleFrom = time;
    if (d->shelved > 0) {
        for (AlarmKind kind : AllKinds)
            expireShelving(n, kind, sample.time);
    }

    // A sample ends staleness, subject to the off-delay. If that has to run, later ticks carry it
    // on.
    if (c.staleAfter)
        evaluate(n, AlarmKind::Stale, false, time, sample.time, std::nullopt);
    if (c.sensorFault)
        evaluate(n, AlarmKind::SensorFault, sample.status != 0, time, sample.time, std::nullopt);

    // A status that hides the value leaves the limits and the rate as they
    // are: the value is not a measurement.
    if (sample.status == 0 && sample.temperature) {
        const double v = *sample.temperature;
        // The deadband applies only once the alarm is active. With high 50 and deadband 2 it is
        // raised at 50, still holds at 48 and ends below 48, so a value wavering around 50 does
        // not raise it again and again. `active` is used rather than the state, so this works on
        // the shelf too.
        const auto above = [&](AlarmKind kind, double limit) {
            return d->alarm(n, kind).active ? v >= limit - c.deadband : v >= limit;
        };
        const auto below = [&](AlarmKind kind, double limit) {
            return d->alarm(n, kind).active ? v <= limit + c.deadband : v <= limit;
        };
        if (c.highHigh)
            evaluate(n, AlarmKind::HighHigh, above(AlarmKind::HighHigh, *c.highHigh), time,
                     sample.time, v);
        if (c.high)
            evaluate(n, AlarmKind::High, above(AlarmKind::High, *c.high), time, sample.time, v);
        if (c.low)
            evaluate(n, AlarmKind::Low, below(AlarmKind::Low, *c.low), time, sample.time, v);
        if (c.lowLow)
            evaluate(n, AlarmKind::LowLow, below(AlarmKind::LowLow, *c.lowLow), time, sample.time,
                     v);
        if (c.ratePerMinute) {
            ch.rate.dropOlderThan(time - RateWindow);
            // A rate needs an earlier point. This leaves out the first sample and one with the
            // same time, which would divide by 0; the rate alarms then stay as they are.
            if (!ch.rate.isEmpty() && ch.rate.oldest().time < time) {
                const auto& oldest = ch.rate.oldest();
                // Scaled to a minute however short the span is: from 20.0 to 21.0 degrees in 30 s
                // is 2.0 per minute.
                const double perMinute =
                    (v - oldest.value) * 60'000.0 / static_cast<double>(time - oldest.time);
                const double r = *c.ratePerMinute;
                const bool up = d->alarm(n, AlarmKind::RateUp).active ? perMinute >= r - c.deadband
                                                                      : perMinute >= r;
                // The mirror image of the rise: with limit 5 and deadband 1 it is raised at -5 and
                // holds up to -4.
                const bool down = d->alarm(n, AlarmKind::RateDown).active
                                      ? perMinute <= -r + c.deadband
                                      : perMinute <= -r;
                evaluate(n, AlarmKind::RateUp, up, time, sample.time, perMinute);
                evaluate(n, AlarmKind::RateDown, down, time, sample.time, perMinute);
            }
            // Pushed after the comparison, so that a sample is not compared with itself.
            ch.rate.push({time, v});
        }
    }
    if (!d->pending.empty())
        announce();
}

void AlarmMonitor::takeEvent(StationEvent event, const QDateTime& when)
{
    Q_UNUSED(when);
    // Time without the thermometer is not time without samples while
    // sampling: the count starts again at the next tick.
    Q_UNUSED(event);
    // Both are dropped whatever the event was. The next tick then has nothing to measure from, and
    // the one after it only learns the interval; both start the count anew.
    d->lastTick.reset();
    d->tickInterval.reset();
}

// Finds channels that have gone without samples, and ends shelves even where none arrive. Time
// counts only while ticks come regularly, so a computer that slept for an hour does not make every
// channel stale on waking.
void AlarmMonitor::takeTick(const QDateTime& when)
{
    const Millis now = d->millisOf(when);
    bool restart = true;
    if (d->lastTick) {
        const Millis gap = now - *d->lastTick;
        // After a gap of 1 s, one of up to 3 s passes and becomes the new measure. A gap of 10 s,
        // or a negative one from a clock set back, restarts the count.
        if (d->tickInterval && gap >= 0 && gap <= PauseFactor * *d->tickInterval) {
            restart = false;
            d->tickInterval = gap;
        } else {
            // A pause, a new interval, or the first ticks: the next gap
            // tells the interval.
            d->tickInterval = d->tickInterval ? std::nullopt : std::optional<Millis>(gap);
        }
    }
    d->lastTick = now;
    for (int n = 1; n <= ChannelCount; ++n) {
        Private::Channel& ch = d->channels[channelIndex(n)];
        if (d->shelved > 0) {
            for (AlarmKind kind : AllKinds)
                expireShelving(n, kind, when);
        }
        const ChannelAlarms& c = m_config.channel(n);
        // Only moves forward, so a sample newer than this tick keeps its time. The first tick of
        // all is a restart and gives every channel a start, and nothing takes it away again, which
        // is why it can be read below without a check.
        if (restart && (!ch.staleFrom || *ch.staleFrom < now))
            ch.staleFrom = now;
        if (!c.staleAfter)
            continue;
        const Millis without = now - *ch.staleFrom;
        const bool stale = without >= std::chrono::milliseconds(*c.staleAfter).count();
        // Most ticks change nothing: the channel stays as fresh as it was.
        const Private::Alarm& a = d->alarm(n, AlarmKind::Stale);
        // Skipped without marking the alarm as evaluated: a channel that has had no sample yet
        // does not count as judged just because it is not stale so far. A delay under way must go
        // on to evaluate(), to be finished or dropped.
        if (stale == a.active && !a.changingSince)
            continue;
        // In seconds, to match the limit of this kind.
        evaluate(n, AlarmKind::Stale, stale, now, when, static_cast<double>(without) / 1000.0);
    }
    if (!d->pending.empty())
        announce();
}

void AlarmMonitor::acknowledge(int channel, AlarmKind kind, const QDateTime& when,
                               const QString& by)
{
    if (!isChannel(channel))
        return;
    // First, so that an alarm whose shelf has just run out can be acknowledged in this same call.
    expireShelving(channel, kind, when);
    const Private::Alarm& a = d->alarm(channel, kind);
    // Read before enter(), which changes the state that `a` refers to.
    const bool waits =
        a.state == AlarmState::ActiveUnacknowledged || a.state == AlarmState::ClearedUnacknowledged;
    if (a.state == AlarmState::ActiveUnacknowledged)
        enter(channel, kind, AlarmState::ActiveAcknowledged, when, std::nullopt);
    else if (a.state == AlarmState::ClearedUnacknowledged)
        enter(channel, kind, AlarmState::Normal, when, std::nullopt);
    // Called even when nothing waited, as the end of a shelf above may have queued a transition.
    announce();
    if (waits)
        Q_EMIT handled({when, channel, kind, AlarmHandling::Action::Acknowledged, by, {}});
}

// Like acknowledge() for every alarm, but with all states changed before the first signal goes
// out, so receivers see the finished result. Who did what is gathered in a local list, which
// receivers cannot disturb.
void AlarmMonitor::acknowledgeAll(const QDateTime& when, const QString& by)
{
    QList<AlarmHandling> done;
    for (int n = 1; n <= ChannelCount; ++n) {
        for (AlarmKind kind : AllKinds) {
            expireShelving(n, kind, when);
            const Private::Alarm& a = d->alarm(n, kind);
            if (a.state == AlarmState::ActiveUnacknowledged)
                enter(n, kind, AlarmState::ActiveAcknowledged, when, std::nullopt);
            else if (a.state == AlarmState::ClearedUnacknowledged)
                enter(n, kind, AlarmState::Normal, when, std::nullopt);
            else
                continue;
            done.append({when, n, kind, AlarmHandling::Action::Acknowledged, by, {}});
        }
    }
    announce();
    for (const AlarmHandling& h : done)
        Q_EMIT handled(h);
}

// Silences one alarm for a time. A duration of 0 or less, an alarm that is not set and a disabled
// one are ignored without a signal. An alarm may be shelved while Normal, and then does not
// announce itself if its condition comes true.
void AlarmMonitor::shelve(int channel, AlarmKind kind, std::chrono::seconds duration,
                          const QDateTime& when, const QString& by)
{
    if (!isChannel(channel) || duration <= std::chrono::seconds(0))
        return;
    Private::Alarm& a = d->alarm(channel, kind);
    if (a.state == AlarmState::Disabled || !isAlarmSet(m_config.channel(channel), kind))
        return;
    const QDateTime until = when.addSecs(duration.count());
    // Shelving again replaces the end, counted from `when`, and may bring it nearer. The state
    // does not change, so there is no transition, only the report of who did it.
    if (a.state == AlarmState::Shelved) {
        a.shelvedUntil = until;
        Q_EMIT handled({when, channel, kind, AlarmHandling::Action::Shelved, by, until});
        return;
    }
    enter(channel, kind, AlarmState::Shelved, when, std::nullopt);
    // Set before announce(), so that a receiver asking for status() already sees when the shelf
    // ends.
    a.shelvedUntil = until;
    announce();
    Q_EMIT handled({when, channel, kind, AlarmHandling::Action::Shelved, by, until});
}

void AlarmMonitor::unshelve(int channel, AlarmKind kind, const QDateTime& when, const QString& by)
{
    if (!isChannel(channel))
        return;
    // Remembered, because leaveShelf() changes the state and only a shelf that was really ended is
    // reported.
    const bool shelved = d->alarm(channel, kind).state == AlarmState::Shelved;
    if (shelved)
        leaveShelf(channel, kind, when);
    announce();
    if (shelved)
        Q_EMIT handled({when, channel, kind, AlarmHandling::Action::Unshelved, by, {}});
}

// Disabling ends any other state, the shelf included. Enabling affects only a disabled alarm: a
// shelved one counts as enabled and stays on its shelf.
void AlarmMonitor::setEnabled(int channel, AlarmKind kind, bool enabled, const QDateTime& when)
{
    if (!isChannel(channel))
        return;
    Private::Alarm& a = d->alarm(channel, kind);
    const bool disabled = a.state == AlarmState::Disabled;
    if (enabled == !disabled)
        return;
    // An alarm that is not set stays Normal; there is nothing to disable.
    if (!enabled && !isAlarmSet(m_config.channel(channel), kind))
        return;
    enter(channel, kind, enabled ? AlarmState::Normal : AlarmState::Disabled, when, std::nullopt);
    // The evaluation starts from nothing. A condition that holds when the alarm is enabled again
    // must first last through the on-delay, and isEvaluated() is false until there is a verdict.
    a.active = false;
    a.changingSince.reset();
    a.evaluated = false;
    a.shelvedUntil = QDateTime();
    announce();
}

// For an unknown channel the result carries the channel and kind asked for and is otherwise a
// fresh AlarmStatus.
AlarmStatus AlarmMonitor::status(int channel, AlarmKind kind) const
{
    AlarmStatus s;
    s.channel = channel;
    s.kind = kind;
    if (!isChannel(channel))
        return s;
    const Private::Alarm& a = d->alarm(channel, kind);
    s.state = a.state;
    s.severity = m_config.channel(channel).severity;
    s.since = a.since;
    s.value = a.value;
    s.limit = a.limit;
    s.unit = d->unitOf(channel, kind);
    s.shelvedUntil = a.shelvedUntil;
    return s;
}

// Takes in every alarm that is not Normal, so cleared, shelved and disabled ones are listed too.
QList<AlarmStatus> AlarmMonitor::activeAlarms() const
{
    QList<AlarmStatus> list;
    for (int n = 1; n <= ChannelCount; ++n) {
        for (AlarmKind kind : AllKinds) {
            if (d->alarm(n, kind).state != AlarmState::Normal)
                list.append(status(n, kind));
        }
    }
    // Most severe first, which relies on the enumerators rising with severity, then the latest
    // change first. The sort is stable, so alarms of the same moment stay in order of channel and
    // then of AllKinds.
    std::stable_sort(list.begin(), list.end(), [](const AlarmStatus& a, const AlarmStatus& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return a.since > b.since;
    });
    return list;
}

QList<AlarmStatus> AlarmMonitor::activeAlarms(int channel) const
{
    QList<AlarmStatus> standing;
    for (const AlarmStatus& status : activeAlarms()) {
        if (status.channel == channel)
            standing.append(status);
    }
    return standing;
}

AlarmState AlarmMonitor::channelState(int channel) const
{
    AlarmState most = AlarmState::Normal;
    if (!isChannel(channel))
        return most;
    for (const Private::Alarm& a : d->channels[channelIndex(channel)].alarms) {
        if (alarmStateImportance(a.state) > alarmStateImportance(most))
            most = a.state;
    }
    return most;
}

// True once each alarm that is set and not disabled has had a verdict, so that "no alarm" means
// something. A rate limit needs a second, later sample for this, and a condition still waiting out
// its on-delay has no verdict yet. A channel without any alarm gives false.
bool AlarmMonitor::isEvaluated(int channel) const
{
    if (!isChannel(channel) || !m_config.channel(channel).isSet())
        return false;
    const ChannelAlarms& c = m_config.channel(channel);
    for (AlarmKind kind : AllKinds) {
        const Private::Alarm& a = d->alarm(channel, kind);
        if (isAlarmSet(c, kind) && a.state != AlarmState::Disabled && !a.evaluated)
            return false;
    }
    return true;
}

// Ranks states for showing one in place of several; only the order of the numbers matters. An
// active alarm outranks a cleared one even when it has been acknowledged, and Disabled stands
// above Normal so that it is not hidden.
int alarmStateImportance(AlarmState state)
{
    switch (state) {
    case AlarmState::Normal:
        return 0;
    case AlarmState::Disabled:
        return 1;
    case AlarmState::Shelved:
        return 2;
    case AlarmState::ClearedUnacknowledged:
        return 3;
    case AlarmState::ActiveAcknowledged:
        return 4;
    case AlarmState::ActiveUnacknowledged:
        return 5;
    }
    return 0;
}

// An empty list gives Normal.
AlarmState mostImportantAlarmState(const QList<AlarmStatus>& alarms)
{
    AlarmState most = AlarmState::Normal;
    for (const AlarmStatus& a : alarms) {
        if (alarmStateImportance(a.state) > alarmStateImportance(most))
            most = a.state;
    }
    return most;
}

} // namespace kelvara
