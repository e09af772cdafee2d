// The HTTP server's costs:
// - metricsLatency: /metrics from a server in this process with every
//   channel sampled, alarms active and the alarm list full, one connection
//   per request as a scraper without keep-alive makes them; p50 and p99
//   over 2000 requests.
// - pageFirstLoad: the bytes a browser's first visit fetches.
// - streamClientsCpu: the real logger fed by the simulator (its default
//   9600-baud pace), its CPU time over a span with no client and over the
//   same span with 50 clients reading the live stream, in % of one core.
//   KELVARA_BENCH_SECONDS sets the span (default 20). It records, and
//   watches every alarm on all ten channels, as a lab's logger does.
// - streamTick: a server in this process with N clients on the live stream
//   (each from an address of its own, as browsers are), a busy station
//   ticking: the server's CPU time per tick (every thread of the process but
//   the ticking one and the clients'), and what the parts of a stream's
//   event cost on their own: the copy of the live state, the samples since
//   the last event, the event's text with and without the alarms.
#include "web/httpserver.h"
#include "web/livestate.h"
#include "web/webtexts.h"

#include "alarm_config.h"
#include "percentile.h"
#include "process_stats.h"
#include "qt_bench_main.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvara;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

// A TCP connection to 127.0.0.1:port from `from` (127.0.0.x), or -1.
int connectFrom(const char* from, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// One request on a fresh connection, read to its end; the answer's status.
int fetch(const char* from, quint16 port, const std::string& path, std::size_t* bodyBytes)
{
    const int fd = connectFrom(from, port);
    if (fd < 0)
        return 0;
    sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string answer;
    char buffer[16384];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, std::size_t(n));
    ::close(fd);
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0)
        return 0;
    if (bodyBytes) {
        const auto end = answer.find("\r\n\r\n");
        *bodyBytes = end == std::string::npos ? 0 : answer.size() - end - 4;
    }
    return std::stoi(answer.substr(9, 3));
}

// A station as busy as it gets: every channel sampled, half of them in °F,
// an alarm on each and the alarm list full.
void fill(LiveState& live)
{
    const QDateTime t(QDate(2026, 12, 16), QTime(10, 0), QTimeZone(3600));
    live.setStation(u"lab-3"_s, u"/dev/ttyUSB0"_s, 1000);
    live.setState(LiveStationState::Sampling);
    for (int s = 0; s < 3600; ++s)
        for (int channel = 1; channel <= ChannelCount; ++channel)
            live.takeSample({t.addSecs(s), channel, ThermocoupleType::K, LoHi::Lo, 100,
                             20.0 + channel + s * 0.001,
                             channel > 5 ? Unit::Fahrenheit : Unit::Celsius, 0});
    std::array<AlarmState, ChannelCount> byChannel{};
    QList<AlarmStatus> active;
    for (int channel = 1; channel <= ChannelCount; ++channel) {
        byChannel[channelIndex(channel)] = AlarmState::ActiveUnacknowledged;
        AlarmStatus status;
        status.channel = channel;
        status.state = AlarmState::ActiveUnacknowledged;
        status.since = t;
        status.value = 90;
        status.limit = 80;
        active.append(status);
    }
    live.setAlarms(active, byChannel);
    for (std::size_t i = 0; i < LiveState::RecentAlarmCount; ++i)
        live.addAlarmTransition({t, int(i % ChannelCount) + 1, AlarmKind::High,
                                 AlarmState::ActiveUnacknowledged, AlarmState::Normal,
                                 AlarmSeverity::High, 90, 80, Unit::Celsius});
    live.takeTick(t);
}

void metricsLatency(benchmark::State& state)
{
    LiveState live;
    fill(live);
    HttpServer server(live, "bench");
    QString error;
    if (!server.start({}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    constexpr int Requests = 2000;
    constexpr int PerAddress = 150;
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < Requests; ++i) {
            // The rate limit (a burst of 200 from one address) is for
            // clients, not for this measurement: addresses of their own.
            const std::string from = "127.0.1." + std::to_string(1 + i / PerAddress);
            const auto start = Clock::now();
            const int status = fetch(from.c_str(), server.port(), "/metrics", &bytes);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (status != 200) {
                state.SkipWithError(("/metrics answered " + std::to_string(status)).c_str());
                return;
            }
        }
    }
    state.counters["p50_ms"] = percentile(ms, 50);
    state.counters["p99_ms"] = percentile(ms, 99);
    state.counters["max_ms"] = percentile(ms, 100);
    state.counters["body_bytes"] = double(bytes);
}
BENCHMARK(metricsLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a browser fetches on its first visit: the page, the files it names,
// and the last hour of samples the charts start from, taken once a second
// (the shortest interval) by a station that has run for an hour.
void pageFirstLoad(benchmark::State& state)
{
    LiveState live;
    const QDateTime t(QDate(2026, 12, 16), QTime(10, 0), QTimeZone(3600));
    live.setStation(u"lab-3"_s, u"/dev/ttyUSB0"_s, 1000);
    live.setState(LiveStationState::Sampling);
    for (int s = 0; s < 3600; ++s)
        live.takeSample({t.addSecs(s), s % ChannelCount + 1, ThermocoupleType::K, LoHi::Lo, 100,
                         120.0 + s * 0.013, s % ChannelCount < 5 ? Unit::Celsius : Unit::Fahrenheit,
                         0});
    live.takeTick(t.addSecs(3600));
    HttpServer server(live, "bench");
    QString error;
    if (!server.start({}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    std::size_t page = 0, files = 0, recent = 0;
    for (auto _ : state) {
        std::size_t bytes = 0;
        page = 0;
        files = 0;
        if (fetch("127.0.0.1", server.port(), "/", &bytes) != 200) {
            state.SkipWithError("/ is not served");
            return;
        }
        page += bytes;
        ++files;
        // The files index.html names, from the file as the program carries it.
        QFile index(u":/web/page/index.html"_s);
        if (!index.open(QIODevice::ReadOnly)) {
            state.SkipWithError("index.html is not in the program");
            return;
        }
        static const QRegularExpression named(u"(?:src|href)=\"(/[^\"]+)\""_s);
        for (auto it = named.globalMatch(QString::fromUtf8(index.readAll())); it.hasNext();) {
            const std::string path = it.next().captured(1).toStdString();
            if (fetch("127.0.0.1", server.port(), path, &bytes) != 200) {
                state.SkipWithError((path + " is not served").c_str());
                return;
            }
            page += bytes;
            ++files;
        }
        if (fetch("127.0.0.1", server.port(), "/api/v1/recent", &recent) != 200) {
            state.SkipWithError("/api/v1/recent is not served");
            return;
        }
    }
    state.counters["page_files"] = double(files);
    state.counters["page_kB"] = double(page) / 1000.0;
    state.counters["recent_kB"] = double(recent) / 1000.0;
    state.counters["first_load_kB"] = double(page + recent) / 1000.0;
}
BENCHMARK(pageFirstLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// Clients reading the live stream on one thread of this process: every
// byte taken as it comes, the "update" events counted.
class StreamClients
{
public:
    StreamClients(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string from = "127.0.2." + std::to_string(1 + i);
            const int fd = connectFrom(from.c_str(), port);
            if (fd >= 0 && sendAll(fd, "GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
                m_fds.push_back(fd);
            else if (fd >= 0)
                ::close(fd);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~StreamClients()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_fds)
            ::close(fd);
    }
    std::size_t connected() const { return m_fds.size(); }
    long long events() const { return m_events; }
    long long closed() const { return m_closed; }
    // The CPU time of the thread that reads, in seconds.
    double readerCpuSeconds() const { return m_readerCpuNs / 1e9; }

private:
    void run()
    {
        clockid_t clock{};
        pthread_getcpuclockid(pthread_self(), &clock);
        const auto readerCpu = [clock] {
            timespec ts{};
            clock_gettime(clock, &ts);
            return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
        };
        std::vector<pollfd> fds;
        for (const int fd : m_fds)
            fds.push_back({fd, POLLIN, 0});
        std::vector<std::string> tails(fds.size());
        char buffer[65536];
        while (!m_stop) {
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    fds[i].fd = -1;
                    ++m_closed;
                    continue;
                }
                // Counted where a chunk boundary may split the marker.
                std::string& text = tails[i];
                text.append(buffer, std::size_t(n));
                for (std::size_t at = 0; (at = text.find("event: update", at)) != std::string::npos;
                     at += 13)
                    ++m_events;
                text.erase(0, text.size() > 12 ? text.size() - 12 : 0);
            }
            m_readerCpuNs = readerCpu();
        }
        m_readerCpuNs = readerCpu();
    }

    std::vector<int> m_fds;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_events{0};
    std::atomic<long long> m_closed{0};
    std::atomic<long long> m_readerCpuNs{0};
};

// The CPU time of the calling thread, in seconds.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The microseconds `work` takes, the median of `rounds` runs.
template <typename Work> double medianUs(int rounds, Work&& work)
{
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return percentile(us, 50);
}

// Arguments: the clients; whether the alarms change at every tick (a
// transition on one channel or another, as while values hover at a limit).
void streamTick(benchmark::State& state)
{
    const int clients = int(state.range(0));
    const bool alarmsChange = state.range(1) != 0;
    LiveState live;
    fill(live);
    HttpServer server(live, "bench");
    QString error;
    if (!server.start({}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    // The parts, on this thread, as a stream makes them at a tick: the
    // alarms go with an event only when they changed.
    const LiveSnapshot sample = live.snapshot();
    const std::uint64_t before = sample.lastSequence - ChannelCount;
    volatile qsizetype sink = 0;
    state.counters["snapshot_us"] =
        medianUs(200, [&] { sink = live.snapshot().activeAlarms.size(); });
    state.counters["points_us"] =
        medianUs(200, [&] { sink = qsizetype(live.pointsAfter(before).size()); });
    const std::vector<LivePoint> points = live.pointsAfter(before);
    state.counters["event_us"] =
        medianUs(200, [&] { sink = streamEvent(sample, points, false).size(); });
    state.counters["event_alarms_us"] =
        medianUs(200, [&] { sink = streamEvent(sample, points, true).size(); });
    state.counters["event_bytes"] = double(streamEvent(sample, points, false).size());

    StreamClients streams(server.port(), clients);
    const auto allHave = [&](long long events) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (streams.events() < events && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return streams.events() >= events;
    };
    if (!allHave(clients)) {
        state.SkipWithError("the streams did not start");
        return;
    }
    constexpr int Ticks = 200;
    const QDateTime t0(QDate(2026, 12, 17), QTime(10, 0), QTimeZone(3600));
    double serverCpu = 0;
    std::vector<double> latencyMs;
    for (auto _ : state) {
        const double processBefore = cpuSeconds();
        const double tickerBefore = threadCpuSeconds();
        const double readerBefore = streams.readerCpuSeconds();
        for (int tick = 0; tick < Ticks; ++tick) {
            const QDateTime t = t0.addSecs(tick);
            for (int channel = 1; channel <= ChannelCount; ++channel)
                live.takeSample({t, channel, ThermocoupleType::K, LoHi::Lo, 100,
                                 25.0 + channel + tick * 0.01, Unit::Celsius, 0});
            if (alarmsChange) {
                const int channel = tick % ChannelCount + 1;
                const AlarmState now =
                    tick % 2 ? AlarmState::ActiveUnacknowledged : AlarmState::ClearedUnacknowledged;
                live.addAlarmTransition({t, channel, AlarmKind::High, now, AlarmState::Normal,
                                         AlarmSeverity::High, 90, 80, Unit::Celsius});
                live.setAlarms(sample.activeAlarms, sample.channelAlarm);
            }
            const long long target = streams.events() + clients;
            const auto start = Clock::now();
            live.takeTick(t);
            if (!allHave(target)) {
                state.SkipWithError("a stream fell behind");
                return;
            }
            latencyMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        serverCpu = (cpuSeconds() - processBefore) - (threadCpuSeconds() - tickerBefore) -
                    (streams.readerCpuSeconds() - readerBefore);
    }
    state.counters["clients"] = double(streams.connected());
    state.counters["server_cpu_us_per_tick"] = serverCpu / Ticks * 1e6;
    state.counters["tick_to_all_p50_ms"] = percentile(latencyMs, 50);
    state.counters["tick_to_all_p99_ms"] = percentile(latencyMs, 99);
}
BENCHMARK(streamTick)
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void streamClientsCpu(benchmark::State& state)
{
    const int seconds = qEnvironmentVariableIntValue("KELVARA_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("KELVARA_BENCH_SECONDS")
                            : 20;
    const int clients = int(state.range(0));
    QTemporaryDir dir;
    QProcess sim;
    sim.start(QStringLiteral(KELVARA_SIM), {});
    if (!sim.waitForStarted() || !sim.waitForReadyRead(10000)) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    const QString port = QString::fromLocal8Bit(sim.readLine().trimmed());
    const QString alarms = dir.filePath(u"alarms.json"_s);
    QFile alarmFile(alarms);
    const QByteArray alarmJson = alarmConfigToJson(everyAlarm());
    if (!alarmFile.open(QIODevice::WriteOnly) || alarmFile.write(alarmJson) != alarmJson.size() ||
        !alarmFile.flush()) {
        state.SkipWithError("cannot write the alarms");
        return;
    }
    alarmFile.close();
    QProcess logger;
    const QString said = dir.filePath(u"logger.err"_s);
    logger.setStandardErrorFile(said);
    logger.setStandardOutputFile(QProcess::nullDevice());
    logger.start(QStringLiteral(KELVARA_LOGGER),
                 {u"--port"_s, port, u"--record"_s, dir.filePath(u"bench.kelvara"_s), u"--alarms"_s,
                  alarms, u"--interval"_s, u"1"_s, u"--http"_s, u"127.0.0.1:0"_s});
    quint16 httpPort = 0;
    static const QRegularExpression serving(u"serving http://127\\.0\\.0\\.1:(\\d+)/"_s);
    for (int i = 0; i < 150 && httpPort == 0; ++i) {
        QThread::msleep(100);
        QFile file(said);
        if (file.open(QIODevice::ReadOnly))
            if (const auto m = serving.match(QString::fromLocal8Bit(file.readAll())); m.hasMatch())
                httpPort = quint16(m.captured(1).toUInt());
    }
    if (httpPort == 0) {
        state.SkipWithError("the logger did not serve");
        return;
    }
    const qint64 pid = logger.processId();
    const auto cpuOver = [&](int span) {
        const double before = cpuSecondsOf(pid);
        QThread::sleep(span);
        return (cpuSecondsOf(pid) - before) / span * 100.0;
    };
    QThread::sleep(2); // past its start
    for (auto _ : state) {
        const double none = cpuOver(seconds);
        StreamClients streams(httpPort, clients);
        QThread::sleep(1);
        const long long eventsBefore = streams.events();
        const double with = cpuOver(seconds);
        const long long events = streams.events() - eventsBefore;
        state.counters["none_pct_core"] = none;
        state.counters["clients_pct_core"] = with;
        state.counters["added_pct_core"] = with - none;
        state.counters["connected"] = double(streams.connected());
        state.counters["closed"] = double(streams.closed());
        state.counters["events_per_client_s"] =
            streams.connected() ? double(events) / double(streams.connected()) / seconds : 0;
    }
    logger.terminate();
    logger.waitForFinished(10000);
    sim.terminate();
    sim.waitForFinished(10000);
}
BENCHMARK(streamClientsCpu)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

KELVARA_QT_BENCHMARK_MAIN(QCoreApplication)
