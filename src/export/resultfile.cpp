#include "export/resultfile.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvara {

namespace {

constexpr std::string_view Separator = "    ";

// Builds lines straight into a growing buffer.
class LineBuffer
{
public:
    explicit LineBuffer(QByteArray& out) : m_out(out), m_used(out.size()) {}
    ~LineBuffer() { m_out.truncate(m_used); }

    void add(const HistoryRecordView& row)
    {
        const std::string_view unit = unitSymbolBig5(row.unit);
        const std::string_view fields[] = {row.Time, row.Type, row.LoHi, row.SetTemp, row.ReadTemp};
        qsizetype length = 5 * qsizetype(Separator.size()) + qsizetype(unit.size()) + 2;
        for (std::string_view f : fields)
            length += qsizetype(f.size());
        char* p = reserve(length);
        for (std::string_view f : fields) {
            p = put(p, f);
            p = put(p, Separator);
        }
        p = put(p, unit);
        put(p, "\r\n");
        m_used += length;
    }

    // Room for `bytes` more, ahead of a run of lines.
    void expect(qsizetype bytes) { reserve(bytes); }
    const char* data() const { return m_out.constData(); }
    qsizetype used() const { return m_used; }
    void clear() { m_used = 0; }

private:
    char* reserve(qsizetype bytes)
    {
        if (m_used + bytes > m_out.size())
            m_out.resize(std::max(m_used + bytes, m_out.size() * 2));
        return m_out.data() + m_used;
    }
    static char* put(char* p, std::string_view text)
    {
        if (text.empty()) // an empty field may have no storage at all
            return p;
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }

    QByteArray& m_out;
    qsizetype m_used;
};

} // namespace

QByteArray resultFileContent(const HistoryTable& table)
{
    QByteArray out;
    LineBuffer buffer(out);
    const qsizetype rows = table.size();
    table.walk([&buffer, rows, first = true](const HistoryRowView& row) mutable {
        buffer.add(row.texts);
        // Size the buffer from the first line, so a large table is built
        // with few reallocations.
        if (std::exchange(first, false))
            buffer.expect(buffer.used() * (rows - 1) + rows * 4);
        return true;
    });
    return out;
}

SaveStatus writeResultFile(const QString& path, const HistoryTable& table, QString* errorText)
{
    const auto produce = [&table](const ByteSink& sink) {
        // Lines are built and written a chunk at a time: the memory taken
        // does not grow with the table, and each chunk is still in the cache
        // when it is written.
        constexpr qsizetype ChunkSize = 1 << 20;
        QByteArray chunk;
        LineBuffer lines(chunk);
        bool written = true;
        const bool walked = table.walk([&](const HistoryRowView& row) {
            lines.add(row.texts);
            if (lines.used() < ChunkSize)
                return true;
            written = sink(lines.data(), lines.used());
            lines.clear();
            return written;
        });
        return walked && written && sink(lines.data(), lines.used());
    };
    return saveAtomically(path, produce, errorText);
}

void appendResultLine(QByteArray& out, const HistoryRecordView& row)
{
    LineBuffer lines(out);
    lines.add(row);
}

} // namespace kelvara
