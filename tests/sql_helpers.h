// A recording read and changed the way another program (a user's SQLite
// tool, an older Kelvara) does it, for tests and benchmarks.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QUuid>
#include <QVariant>

// The rows of a query on the file, on a connection of its own; none when
// it cannot be run.
inline QList<QVariantList> rows(const QString& path, const QString& sql)
{
    const QString name =
        QStringLiteral("rows-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<QVariantList> out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << q.value(i);
                    out << row;
                }
            }
            q.finish();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// A recording as programs before the summaries left it: the tables that
// this program's reads add dropped, with the index of the times they made.

// True when `path` now holds none of the newer tables and indexes (and,
// with `compact`, no pages they left).
inline bool makeOlderFormat(const QString& path, bool compact = false)
{
    static const char* const Newer[] = {
        "DROP TABLE IF EXISTS summary",
        "DROP TABLE IF EXISTS channel_mark",
        "DROP TABLE IF EXISTS channel_end",
        "DROP TABLE IF EXISTS time_step",
        "DROP TABLE IF EXISTS summarized",
        // What those programs read the times by.
        "CREATE INDEX IF NOT EXISTS sample_time ON sample (utc_ms)",
    };
    const QString name =
        QStringLiteral("older-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            done = true;
            for (const char* sql : Newer)
                done = query.exec(QLatin1StringView(sql)) && done;
            if (compact)
                done = query.exec(QStringLiteral("VACUUM")) && done;
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}
