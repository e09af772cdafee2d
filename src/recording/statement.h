// A prepared statement of SQLite's own interface, for the reads that go
// around Qt's driver (the run reader, reads by time).
#pragma once

#include "recording/summaries.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <optional>
#include <utility>

namespace kelvara {

// The SQLite connection under the Qt connection `connectionName` of this
// thread, if it is open.
inline sqlite3* sqliteHandle(const QString& connectionName)
{
    const QVariant handle = QSqlDatabase::database(connectionName, false).driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// A prepared statement, finalized when it goes.
class Statement
{
public:
    Statement() = default;
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept
    {
        std::swap(m_stmt, other.m_stmt);
        return *this;
    }

    explicit operator bool() const { return m_stmt != nullptr; }
    // Binds 64-bit integers from the first parameter on, after a reset.
    template <typename... Values> Statement& bind(Values... values)
    {
        sqlite3_reset(m_stmt);
        int i = 0;
        (sqlite3_bind_int64(m_stmt, ++i, sqlite3_int64(values)), ...);
        return *this;
    }
    // Ends the last step()'s read, so that the statement holds no snapshot
    // of the file while it waits for its next use.
    void reset()
    {
        sqlite3_reset(m_stmt);
        m_last = SQLITE_OK;
    }
    bool step()
    {
        m_last = m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
        return m_last == SQLITE_ROW;
    }
    // Whether the last step() ended with every row read, not a failure.
    bool finished() const { return m_last == SQLITE_DONE; }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    bool isInteger(int column) const
    {
        return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
    }
    double real(int column) const { return sqlite3_column_double(m_stmt, column); }
    // A number the summaries count (a finite REAL or INTEGER), else nothing.
    std::optional<double> temperature(int column) const
    {
        const int type = sqlite3_column_type(m_stmt, column);
        if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
            return std::nullopt;
        const double value = sqlite3_column_double(m_stmt, column);
        return summaries::counts(value) ? std::optional(value) : std::nullopt;
    }
    QString text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_stmt, column));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_last = SQLITE_OK;
};

} // namespace kelvara
