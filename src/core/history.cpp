/*
 * Turns samples into rows of text and keeps them per channel for the window and the exports.
 * HistoryTables picks the table by channel; a HistoryModel then has historyRecordOf() make the
 * texts, stores each distinct text once and appends a row of text ids with time, unit and status
 * packed into one number. Rows are stored oldest first and shown newest first, so data() counts
 * from the end while walk() goes straight through.
 */
#include "core/history.h"

#include <cctype>

using namespace Qt::StringLiterals;

namespace kelvara {

std::string formatSampleTime(QTime t, std::string_view sep)
{
    // Two digits, with a leading zero: 7 gives "07". It holds for 0 to 99 only.
    auto two = [](int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
    std::string s = two(t.hour());
    s += sep;
    s += two(t.minute());
    s += sep;
    s += two(t.second());
    return s;
}

QString usableTimeSeparator(QStringView candidate)
{
    if (candidate.size() == 1) {
        const char16_t c = candidate.front().unicode();
        // The range test keeps std::ispunct() to ASCII. "." is returned as it is, while "h" gives
        // ":".
        if (c == u' ' || (c < 0x80 && std::ispunct(static_cast<unsigned char>(c))))
            return candidate.toString();
    }
    return QStringLiteral(":");
}

// For "%H.%M.%S" the hour is found at once, the next "%" follows one character later, and "." is
// returned. An hour with no conversion after it gives ":".
QString timeSeparatorOfFormat(std::string_view format)
{
    // The text between the hour and the next conversion; "%T" and "%R" stand
    // for "%H:%M(:%S)", "%r" for "%I:%M:%S %p".
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        const char conv = format[i + 1];
        if (conv == 'H' || conv == 'I' || conv == 'k' || conv == 'l') {
            const std::string_view rest = format.substr(i + 2);
            const std::size_t end = rest.find('%');
            if (end == std::string_view::npos)
                break;
            const std::string_view between = rest.substr(0, end);
            return usableTimeSeparator(
                QString::fromUtf8(between.data(), qsizetype(between.size())));
        }
        // Steps over the conversion character, so that in "%%H" the second "%" does not start an
        // hour.
        ++i; // any other conversion, "%%" included
    }
    return QStringLiteral(":");
}

int HistoryTable::columnCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // In the order of the Column enum, as are the widths in columnWidth(); a new column needs an
    // entry in both.
    static const char* const captions[] = {"Time", "Type", "LoHi", "Set Temp", "Read Temp", "Unit"};
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromLatin1(captions[section]);
}

int HistoryTable::columnWidth(int column)
{
    static constexpr int widths[] = {100, 50, 50, 75, 75, 50};
    return widths[column];
}

HistoryModel::HistoryModel(QObject* parent) : HistoryTable(parent)
{
    // The places are the unit codes addRecord() packs. Place 0 stays empty and is shown for a row
    // without a unit.
    m_unitSymbol[1] = unitSymbol(Unit::Celsius);
    m_unitSymbol[2] = unitSymbol(Unit::Fahrenheit);
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= ColumnCount)
        return {};
    // The newest row is stored last: of 5 rows, row 0 on screen is m_rows[4].
    const Row& row = m_rows[m_rows.size() - 1 - size_t(index.row())];
    // Must come before the lookup of a text, because a row's text array ends just before
    // UnitColumn.
    if (index.column() == UnitColumn)
        return m_unitSymbol[row.stamp >> 8 & 3];
    return m_texts[row.text[index.column()]].display; // shared, not copied
}

// Returns the id of text, adding it when new. An id is a place in both m_texts and m_views, so the
// two must grow together, and entries must not be changed or removed while rows and views refer to
// them.
std::uint32_t HistoryModel::intern(std::string_view text)
{
    // Borrows the caller's bytes for the lookup only; what is inserted below is the entry's own
    // copy.
    const QByteArray key = QByteArray::fromRawData(text.data(), qsizetype(text.size()));
    const auto it = m_index.constFind(key);
    if (it != m_index.cend())
        return it.value();
    Text entry{QByteArray(text.data(), qsizetype(text.size())), {}};
    entry.display = QString::fromUtf8(entry.bytes);
    const auto id = std::uint32_t(m_texts.size());
    m_index.insert(entry.bytes, id);
    // The text's bytes stay where they are when the entry moves.
    m_views.emplace_back(entry.bytes.constData(), size_t(entry.bytes.size()));
    m_texts.push_back(std::move(entry));
    return id;
}

void HistoryModel::addRecord(const HistoryRecord& r, const QDateTime& time, int status)
{
    const int unitCode = !r.unit ? 0 : *r.unit == Unit::Celsius ? 1 : 2;
    // 1000 ms, Celsius and status 5 give 1000 * 1024 + 256 + 5 = 1024261; shifting right by 10
    // gives 1000 again, also for times before 1970. NoTime times 1024 is -2^62, which still fits.
    const Row row{
        {intern(r.Time), intern(r.Type), intern(r.LoHi), intern(r.SetTemp), intern(r.ReadTemp)},
        (time.isValid() ? time.toMSecsSinceEpoch() : NoTime) * 1024 + qint64(unitCode) * 256 +
            (status & 0xFF)};
    // Announced as row 0 though appended to m_rows, since views count from the newest.
    beginInsertRows({}, 0, 0);
    m_rows.push_back(row);
    endInsertRows();
}

void HistoryModel::addSample(const Sample& sample, std::string_view timeSeparator)
{
    addRecord(historyRecordOf(sample, formatSampleTime(sample.time.time(), timeSeparator)),
              sample.time, sample.status);
}

bool HistoryModel::walk(const RowVisitor& visit) const
{
    // The size is taken once, so rows added during the walk are not visited.
    for (qsizetype i = 0, rows = size(); i < rows; ++i)
        if (!visit({oldestFirst(i), sampleUtcMs(i), status(i)}))
            return false;
    return true;
}

HistoryRecordView HistoryModel::oldestFirst(qsizetype i) const
{
    const auto& t = m_rows[size_t(i)].text;
    return {m_views[t[0]], m_views[t[1]], m_views[t[2]], m_views[t[3]], m_views[t[4]], unit(i)};
}

// Copies the texts, so the record may outlive the model, unlike the views of oldestFirst().
HistoryRecord HistoryModel::record(qsizetype i) const
{
    const HistoryRecordView v = oldestFirst(i);
    return {std::string(v.Time),    std::string(v.Type),     std::string(v.LoHi),
            std::string(v.SetTemp), std::string(v.ReadTemp), v.unit};
}

QDateTime HistoryModel::sampleTime(qsizetype i) const
{
    const auto ms = sampleUtcMs(i);
    return ms ? QDateTime::fromMSecsSinceEpoch(*ms) : QDateTime();
}

HistoryTables::HistoryTables(QObject* owner) : m_separator(localeTimeSeparator().toStdString())
{
    // Both arrays start with the same models, which belong to owner. setTable() changes only
    // m_tables, so the way back to the rows in memory stays.
    for (std::size_t i = 0; i < m_models.size(); ++i)
        m_tables[i] = m_models[i] = new HistoryModel(owner);
}

void HistoryTables::setTable(int channel, HistoryTable* table)
{
    m_tables[channelIndex(channel)] = table ? table : m_models[channelIndex(channel)];
}

void HistoryTables::addSample(const Sample& s)
{
    if (!isChannel(s.channel))
        return;
    // Goes to the table now shown; while another one stands in, the model in memory gets no new
    // rows.
    table(s.channel)->addSample(s, m_separator);
}

// Uses the sample's temperature as it is now, so a sample that went through calibrate() before
// gives the corrected value.
HistoryRecord historyRecordOf(const Sample& s, std::string time)
{
    return {std::move(time),
            std::string(typeText(s.type)),
            std::string(loHiText(s.loHi)),
            wholeNumberText(s.setPoint),
            temperatureText(s.temperature, s.unit),
            s.unit};
}

} // namespace kelvara
