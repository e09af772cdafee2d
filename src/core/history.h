// Per-channel history tables: every sample since start, newest first.
#pragma once

#include "core/channels.h"
#include "core/sample.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTime>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// One history row: five texts and the unit, which each output writes its
// own way (℃ in the table, C in the CSV, Big5 in the result file).
struct HistoryRecord
{
    std::string Time;
    std::string Type;
    std::string LoHi;
    std::string SetTemp;
    std::string ReadTemp;
    std::optional<Unit> unit;
    bool operator==(const HistoryRecord&) const = default;
};

// The same, viewed where the table keeps it.
struct HistoryRecordView
{
    std::string_view Time, Type, LoHi, SetTemp, ReadTemp;
    std::optional<Unit> unit;
};

// The row a sample gives, its time shown as `time`: the one place a sample's
// values become the texts the tables and exports show.
HistoryRecord historyRecordOf(const Sample& sample, std::string time);

// The time separator of the user's locale (":" in most).
QString localeTimeSeparator();

// The separator a locale's time format puts between hours and minutes
// ("%H.%M.%S" -> "."). It counts only when it is one punctuation or space
// character, so that times stay plain ASCII: a word such as the hour sign of
// Chinese, Japanese or Korean formats ("%H時%M分") gives ":".
QString timeSeparatorOfFormat(std::string_view strftimeFormat);
// `candidate` when it is one ASCII punctuation or space character, else ":".
QString usableTimeSeparator(QStringView candidate);

// "hh:nn:ss" on the 24-hour clock, each ":" written as `separator`.
std::string formatSampleTime(QTime time, std::string_view separator);

// A row as the exports walk it: its texts, when it was taken (nothing when
// not known) and the device's status byte then.
struct HistoryRowView
{
    HistoryRecordView texts;
    std::optional<qint64> utcMs;
    int status = 0;
};

// One channel's history table as the window shows it and the exports walk
// it, newest row first: kept in memory (HistoryModel) or read from a
// recording.
class HistoryTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        TimeColumn,
        TypeColumn,
        LoHiColumn,
        SetTempColumn,
        ReadTempColumn,
        UnitColumn,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    static int columnWidth(int column);

    // Inserts the row of a sample just taken at the top, its time shown
    // with `timeSeparator` between hours, minutes and seconds.
    virtual void addSample(const Sample& sample, std::string_view timeSeparator) = 0;
    // How many rows there are.
    virtual qsizetype size() const = 0;
    // Visits every row, oldest first, until `visit` returns false. False when
    // a row could not be read or `visit` stopped.
    using RowVisitor = std::function<bool(const HistoryRowView&)>;
    virtual bool walk(const RowVisitor& visit) const = 0;
};

// One channel's rows in memory. A table holds a row as six indexes into a
// pool of distinct texts, so a week of samples stays small; data() only
// selects.
class HistoryModel : public HistoryTable
{
    Q_OBJECT
public:
    explicit HistoryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void addSample(const Sample& sample, std::string_view timeSeparator) override;
    bool walk(const RowVisitor& visit) const override;

    // Inserts a row at the top; `time` is when the sample was taken and
    // `status` the device's status byte then.
    void addRecord(const HistoryRecord& record, const QDateTime& time = {}, int status = 0);

    // Rows from the last shown (oldest) to the first (newest): i = 0 is the
    // oldest sample.
    qsizetype size() const override { return qsizetype(m_rows.size()); }
    HistoryRecordView oldestFirst(qsizetype i) const;
    HistoryRecord record(qsizetype i) const;
    // When sample i (oldest first) was taken; invalid when not known.
    QDateTime sampleTime(qsizetype i) const;
    // The same in milliseconds since 1970 UTC, without a date conversion;
    // nothing when not known.
    std::optional<qint64> sampleUtcMs(qsizetype i) const
    {
        const qint64 ms = m_rows[size_t(i)].stamp >> 10;
        return ms == NoTime ? std::nullopt : std::optional<qint64>(ms);
    }
    // The status byte of sample i (oldest first).
    int status(qsizetype i) const { return int(m_rows[size_t(i)].stamp & 0xFF); }
    // The unit of sample i (oldest first).
    std::optional<Unit> unit(qsizetype i) const
    {
        return unitOfCode(int(m_rows[size_t(i)].stamp >> 8 & 3));
    }
    // For writers that walk every row: the text ids of row i (oldest first)
    // by column up to ReadTempColumn, and the text of an id; ids are below
    // textCount().
    const std::uint32_t* textIds(qsizetype i) const { return m_rows[size_t(i)].text; }
    std::string_view text(std::uint32_t id) const { return m_views[id]; }
    qsizetype textCount() const { return qsizetype(m_views.size()); }

private:
    // Milliseconds that stand for "no time known"; far outside any real time.
    static constexpr qint64 NoTime = -(qint64(1) << 52);
    struct Row
    {
        std::uint32_t text[UnitColumn];
        // When taken, in milliseconds since 1970 UTC, times 1024, plus the
        // unit (0 none, 1 C, 2 F) times 256, plus the status byte: a row
        // stays 32 bytes.
        qint64 stamp;
    };
    static std::optional<Unit> unitOfCode(int code)
    {
        if (code == 0)
            return std::nullopt;
        return code == 1 ? Unit::Celsius : Unit::Fahrenheit;
    }
    struct Text
    {
        QByteArray bytes;
        QString display;
    };
    std::uint32_t intern(std::string_view text);

    std::vector<Row> m_rows;
    std::vector<Text> m_texts;
    std::vector<std::string_view> m_views; // the bytes of m_texts, compact for walks
    QHash<QByteArray, std::uint32_t> m_index;
    QString m_unitSymbol[3]; // by unit code: "", ℃, ℉
};

// The tables of every channel: in memory, until a table read from a
// recording takes a channel's place.
class HistoryTables
{
public:
    explicit HistoryTables(QObject* owner);

    // Adds a row at the top of the sample's channel's table, its time shown
    // as hh:nn:ss; samples of other channel numbers are ignored.
    void addSample(const Sample& sample);

    // The table a channel's samples go to and its page shows.
    HistoryTable* table(int channel) const { return m_tables[channelIndex(channel)]; }
    // Shows `table` for the channel from now on, in place of its rows in
    // memory (which stay as they are); null: those rows again.
    void setTable(int channel, HistoryTable* table);
    // What goes between hours, minutes and seconds in the tables' times.
    std::string_view timeSeparator() const { return m_separator; }
    // The channel's rows in memory.
    HistoryModel* model(int channel) const { return m_models[channelIndex(channel)]; }

private:
    std::array<HistoryModel*, ChannelCount> m_models{};
    std::array<HistoryTable*, ChannelCount> m_tables{};
    std::string m_separator;
};

} // namespace kelvara
