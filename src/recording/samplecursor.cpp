/*
 * Reads the samples of a recording one row at a time, straight from SQLite, and leaves the current
 * one in a reused row as times, numbers and display texts. A successful select() prepares the
 * query, then next() is called until it reports the end or a failure. A row in the expected
 * storage form is decoded on the spot, its set point and temperature texts coming from two caches
 * that avoid formatting the same stored text again. A row that fails a test on that quick path is
 * read again through RecordingFile, which either yields a sample or has the row counted as
 * skipped.
 */
#include "recording/samplecursor.h"

#include "core/channels.h"
#include "recording/statement.h"
#include "recording/timespan.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Qt::StringLiterals;

namespace kelvara {

namespace {

// Positions in the result of the SELECT that select() builds, counted from 0, so the two orders
// must change together. next() also tests TypeColumn to UnitColumn as one run of text columns, so
// a column that isn't text must not be put between them.
enum Column
{
    IdColumn,
    UtcMsColumn,
    OffsetColumn,
    ChannelColumn,
    TypeColumn,
    LoHiColumn,
    SetPointColumn,
    MeasuredColumn,
    UnitColumn,
    StatusColumn,
    TemperatureColumn,
    RawTemperatureColumn,
};

// A REAL column's number; nothing for NULL or a text.
std::optional<double> numberOf(sqlite3_stmt* statement, int column)
{
    // The type is tested first because sqlite3_column_double turns NULL, and text that is no
    // number, into 0, which would pass for a real reading. Integers count as numbers too.
    const int type = sqlite3_column_type(statement, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        return std::nullopt;
    const double value = sqlite3_column_double(statement, column);
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// The ranges RecordingFile accepts.
constexpr qint64 EarliestUtcMs = RecordingFile::EarliestUtcMs;
constexpr qint64 LatestUtcMs = RecordingFile::LatestUtcMs;
constexpr qint64 LargestUtcOffsetS = RecordingFile::LargestUtcOffsetS;

// The text is fetched before its length, since sqlite3_column_text may convert the value and the
// byte count must belong to the converted form. NULL gives an empty view. The view points into
// SQLite's memory and ends with the next step or finalize of the statement.
std::string_view textOf(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {text ? text : "", std::size_t(sqlite3_column_bytes(statement, column))};
}

// The value a stored text is, when it is a finite number taken whole; the
// same test as RecordingFile's (which names what is wrong).
bool finiteNumber(std::string_view text, double& value)
{
    // from_chars ignores the locale and stops at the first character that doesn't fit, so "12.5x"
    // leaves ptr short of the end and is refused. It also accepts "inf" and "nan", hence the test
    // for a finite value.
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ptr == end && ec == std::errc() && std::isfinite(value);
}

// Parsed a second time as an integer, which must again take the whole text: "25" passes, while
// "25.0" is a finite number but stops the integer parse at the point and is refused, as is a
// number too large for int.
bool wholeNumber(std::string_view text, int& value)
{
    double number = 0;
    if (!finiteNumber(text, number))
        return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ptr == end && ec == std::errc();
}

// FNV-1a: the slot of a text in a cache.
std::size_t hashOf(std::string_view text, char unit)
{
    // The unit goes into the starting value, so that one text in two units tends to land in
    // different slots. The final shift folds high bits into the low ones, and equal hashes do no
    // harm because the cache compares the text itself.
    std::uint64_t h = 14695981039346656037ULL ^ std::uint8_t(unit);
    for (const char c : text)
        h = (h ^ std::uint8_t(c)) * 1099511628211ULL;
    return std::size_t(h ^ (h >> 29));
}

// One of `texts` equal to `stored`, as the value it is.
template <typename Value, typename TextOf, std::size_t N>
bool valueOf(std::string_view stored, const Value (&values)[N], TextOf textOfValue, Value& value)
{
    for (const Value v : values) {
        if (stored == textOfValue(v)) {
            value = v;
            return true;
        }
    }
    return false;
}

} // namespace

// The file is held by reference and must outlive the cursor. The caches are keyed by text and
// unit, not by query, so select() leaves their contents in place for the next selection.
SampleCursor::SampleCursor(RecordingFile& file)
    : m_file(file), m_setPoints(std::make_unique<std::array<CachedText, CacheSize>>()),
      m_temperatures(std::make_unique<std::array<CachedText, CacheSize>>())
{}

SampleCursor::~SampleCursor()
{
    sqlite3_finalize(m_statement);
}

// Both ends of the range are included, and an invalid time leaves that end open. A channel of 0 or
// less selects the samples of every channel. Calling it again drops the earlier selection.
bool SampleCursor::select(int channel, const QDateTime& from, const QDateTime& to)
{
    sqlite3_finalize(m_statement);
    // Cleared at once, because the early return below would otherwise leave a finalized statement
    // for next() or the destructor to use.
    m_statement = nullptr;
    sqlite3* const db = sqliteHandle(m_file.connectionName());
    if (!db) {
        m_error = u"the recording is not open"_s;
        return false;
    }
    // Files written before calibrations have no raw values.
    sqlite3_stmt* probe = nullptr;
    bool hasRaw = false;
    if (sqlite3_prepare_v2(
            db, "SELECT 1 FROM pragma_table_info('sample') WHERE name = 'raw_temperature'", -1,
            &probe, nullptr) == SQLITE_OK)
        hasRaw = sqlite3_step(probe) == SQLITE_ROW;
    // If the probe could not be prepared it is still null, which finalize accepts, and the
    // recording is treated as having no raw values.
    sqlite3_finalize(probe);
    std::string sql = "SELECT id, utc_ms, utc_offset_s, channel, type, lo_hi, set_point, measured, "
                      "unit, status, temperature, ";
    // NULL stands in for the absent column, so the column positions stay the same and numberOf()
    // reports no raw value.
    sql += hasRaw ? "raw_temperature" : "NULL";
    // The constant condition lets each later one be added with AND, whichever of them come first.
    // The parameters carry fixed numbers, so a bind index doesn't shift when a condition is left
    // out: with just an end time, that time is still number 3.
    sql += " FROM sample WHERE 1";
    if (channel > 0)
        sql += " AND channel = ?1";
    if (from.isValid())
        sql += " AND utc_ms >= ?2";
    if (to.isValid())
        sql += " AND utc_ms <= ?3";
    // The times' rows lie between two ids: only those are read.
    IdSpan ids = IdSpan::all();
    if (from.isValid() || to.isValid()) {
        ids = TimeSteps(db).span(from, to);
        // The ids narrow down what is read, while the utc_ms conditions still decide which of
        // those rows belong to the range.
        sql += " AND id >= ?4 AND id <= ?5";
    }
    sql += " ORDER BY id";
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size() + 1), &m_statement, nullptr) !=
        SQLITE_OK)
        return fail();
    if (channel > 0)
        sqlite3_bind_int(m_statement, 1, channel);
    if (from.isValid())
        sqlite3_bind_int64(m_statement, 2, from.toMSecsSinceEpoch());
    if (to.isValid())
        sqlite3_bind_int64(m_statement, 3, to.toMSecsSinceEpoch());
    if (from.isValid() || to.isValid()) {
        sqlite3_bind_int64(m_statement, 4, ids.first);
        sqlite3_bind_int64(m_statement, 5, ids.last);
    }
    return true;
}

bool SampleCursor::fail()
{
    sqlite3* const db = m_statement ? sqlite3_db_handle(m_statement) : nullptr;
    m_error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : u"no samples selected"_s;
    return false;
}

// Skipped rows don't end the call: the loop goes on to the next one until there is a sample, the
// end or a failure.
SampleCursor::Step SampleCursor::next()
{
    if (!m_statement)
        return fail(), Step::Failed;
    for (;;) {
        const int stepped = sqlite3_step(m_statement);
        if (stepped == SQLITE_DONE)
            return Step::Done;
        if (stepped != SQLITE_ROW)
            return fail(), Step::Failed;
        sqlite3_stmt* const q = m_statement;
        const qint64 id = sqlite3_column_int64(q, IdColumn);
        // What the thermometer sent: the raw value where a calibration
        // changed it, else the value recorded.
        const std::optional<double> raw = numberOf(q, RawTemperatureColumn);
        // Set before the paths part, since readChecked() leaves this field alone. With a raw value
        // of 21.3 and a recorded 21.5 it is 21.3; without a raw value it is 21.5. The test is for
        // presence, so a raw 0 counts.
        m_row.sentTemperature = raw ? raw : numberOf(q, TemperatureColumn);
        // The quick path: every column stored as this program stores it, and
        // a valid sample. Anything else is read as RecordingFile reads it.
        bool quick = sqlite3_column_type(q, UtcMsColumn) == SQLITE_INTEGER &&
                     sqlite3_column_type(q, OffsetColumn) == SQLITE_INTEGER &&
                     sqlite3_column_type(q, ChannelColumn) == SQLITE_INTEGER;
        // Storage types are looked at before a text is fetched, because SQLite leaves a column's
        // type undefined once its value has been converted.
        for (int c = TypeColumn; quick && c <= UnitColumn; ++c)
            quick = sqlite3_column_type(q, c) == SQLITE_TEXT;
        const int statusType = sqlite3_column_type(q, StatusColumn);
        quick = quick && (statusType == SQLITE_INTEGER || statusType == SQLITE_NULL);
        if (!quick) {
            if (const Checked c = readChecked(id); c != Checked::Skipped)
                return c == Checked::Sample ? Step::Row : Step::Failed;
            continue;
        }
        Row& r = m_row;
        r.utcMs = sqlite3_column_int64(q, UtcMsColumn);
        const qint64 offset = sqlite3_column_int64(q, OffsetColumn);
        const qint64 channel = sqlite3_column_int64(q, ChannelColumn);
        const qint64 status = statusType == SQLITE_NULL ? 0 : sqlite3_column_int64(q, StatusColumn);
        ThermocoupleType type{};
        LoHi loHi{};
        std::optional<Unit> unit;
        static constexpr ThermocoupleType Types[] = {ThermocoupleType::K, ThermocoupleType::J,
                                                     ThermocoupleType::T, ThermocoupleType::E};
        static constexpr LoHi LoHis[] = {LoHi::Lo, LoHi::Hi};
        // Having no unit is a value of its own here, matched by the text unitLetter gives for it.
        static constexpr std::optional<Unit> Units[] = {std::nullopt, Unit::Celsius,
                                                        Unit::Fahrenheit};
        // The numbers are tested at their full 64 bits, before they are narrowed to int below; a
        // large channel number could otherwise wrap into a valid one. A text that matches none of
        // the listed values sends the row to readChecked().
        quick = isChannel(channel) && r.utcMs >= EarliestUtcMs && r.utcMs <= LatestUtcMs &&
                std::abs(offset) <= LargestUtcOffsetS && status >= 0 && status <= 255 &&
                valueOf(textOf(q, TypeColumn), Types, typeText, type) &&
                valueOf(textOf(q, LoHiColumn), LoHis, loHiText, loHi) &&
                valueOf(textOf(q, UnitColumn), Units, unitLetter, unit);
        const CachedText* setPoint = nullptr;
        const CachedText* temperature = nullptr;
        if (quick) {
            // The key keeps "21.5" in Celsius apart from "21.5" in Fahrenheit, as the text shown
            // is made from the number and the unit together.
            const char unitKey = unit ? (*unit == Unit::Celsius ? 'C' : 'F') : '-';
            const auto cached = [](std::array<CachedText, CacheSize>& cache, std::string_view text,
                                   char key, auto show) -> const CachedText& {
                CachedText& c = cache[hashOf(text, key) % CacheSize];
                // Another text hashing to the same slot simply replaces the one there, so a
                // collision costs a new formatting and never a wrong text.
                if (!c.used || c.unit != key || c.stored != text) {
                    c.stored.assign(text);
                    c.unit = key;
                    // A refused text leaves the slot unused, so it is tried afresh when it comes
                    // again and is never served as a hit.
                    c.used = show(text, c.shown);
                    if (!c.used)
                        c.stored.clear();
                }
                return c;
            };
            // Set points and temperatures have separate caches, so the second lookup cannot
            // overwrite the slot the first one still points to. An empty stored text is accepted
            // and shown as empty.
            setPoint = &cached(*m_setPoints, textOf(q, SetPointColumn), '-',
                               [](std::string_view text, std::string& shown) {
                                   int value = 0;
                                   if (text.empty())
                                       return shown.clear(), true;
                                   if (!wholeNumber(text, value))
                                       return false;
                                   shown = wholeNumberText(value);
                                   return true;
                               });
            temperature = &cached(*m_temperatures, textOf(q, MeasuredColumn), unitKey,
                                  [unit](std::string_view text, std::string& shown) {
                                      double value = 0;
                                      if (text.empty())
                                          return shown.clear(), true;
                                      if (!finiteNumber(text, value))
                                          return false;
                                      shown = temperatureText(value, unit);
                                      return true;
                                  });
            quick = setPoint->used && temperature->used;
        }
        if (!quick) {
            if (const Checked c = readChecked(id); c != Checked::Skipped)
                return c == Checked::Sample ? Step::Row : Step::Failed;
            continue;
        }
        r.offsetSeconds = int(offset);
        r.channel = int(channel);
        r.status = int(status);
        r.texts = {{}, typeText(type), loHiText(loHi), setPoint->shown, temperature->shown, unit};
        return Step::Row;
    }
}

// Overwrites whatever the quick path had already put into the row, such as its time, when it finds
// a sample.
SampleCursor::Checked SampleCursor::readChecked(qint64 id)
{
    const std::vector<RecordingFile::Row> rows = m_file.rowsAfterId(id - 1, 1);
    // Asking for one row after id - 1 gives the next row there is: if 42 is gone, the answer could
    // be 43. The id is compared so that another row is not taken for this one.
    if (rows.empty() || rows.front().id != id) {
        m_error = m_file.error().isEmpty() ? u"row %1 cannot be read"_s.arg(id) : m_file.error();
        return Checked::Failed;
    }
    const RecordingFile::Row& row = rows.front();
    if (!row.sample) {
        // The count covers all skipped rows, but the problem is kept for the first one alone.
        if (m_skipped.count++ == 0)
            m_skipped.first = u"row %1: %2"_s.arg(row.id).arg(row.problem);
        return Checked::Skipped;
    }
    const Sample& s = *row.sample;
    m_checked = historyRecordOf(s, {});
    m_row.utcMs = s.time.toMSecsSinceEpoch();
    m_row.offsetSeconds = s.time.offsetFromUtc();
    m_row.channel = s.channel;
    m_row.status = s.status;
    m_row.texts = {
        {}, m_checked.Type, m_checked.LoHi, m_checked.SetTemp, m_checked.ReadTemp, m_checked.unit};
    return Checked::Sample;
}

} // namespace kelvara
