#include "history/HistorySchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <stdexcept>

namespace glimra::history {

namespace {

// Statements of each version's step; the step to version N is at index N - 1.
const QStringList &steps(int toVersion)
{
    static const QList<QStringList> all{
        {
            QStringLiteral("CREATE TABLE captures ("
                           " id TEXT PRIMARY KEY NOT NULL,"
                           " local_path TEXT NOT NULL,"
                           " capture_mode TEXT NOT NULL,"
                           " created_at INTEGER NOT NULL,"
                           " upload_status TEXT NOT NULL,"
                           " remote_location TEXT,"
                           " upload_provider TEXT,"
                           " error_summary TEXT,"
                           " file_size INTEGER)"),
            QStringLiteral("CREATE INDEX captures_by_time ON captures (created_at DESC)"),
            QStringLiteral("CREATE INDEX captures_by_file ON captures (local_path)"),
        },
        {
            QStringLiteral("ALTER TABLE captures ADD COLUMN link_expires_at INTEGER"),
            QStringLiteral("ALTER TABLE captures ADD COLUMN deletion_link TEXT"),
            QStringLiteral("ALTER TABLE captures ADD COLUMN thumbnail_key TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE captures ADD COLUMN removal_error TEXT"),
            QStringLiteral("ALTER TABLE captures ADD COLUMN error_case TEXT"),
            QStringLiteral("ALTER TABLE captures ADD COLUMN error_detail TEXT"),
            // Rows of version 1 name their thumbnails after themselves.
            QStringLiteral("UPDATE captures SET thumbnail_key = id"),
        },
    };
    return all.at(toVersion - 1);
}

void run(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    if (!query.exec(statement))
        throw std::runtime_error(query.lastError().text().toStdString());
}

} // namespace

QString versionOneSchema()
{
    return steps(1).join(QStringLiteral(";\n")) + QStringLiteral(";\nPRAGMA user_version = 1;\n");
}

void migrate(QSqlDatabase &database, int fromVersion)
{
    if (fromVersion >= currentVersion)
        return;
    if (!database.transaction())
        throw std::runtime_error(database.lastError().text().toStdString());
    try {
        for (int version = fromVersion + 1; version <= currentVersion; ++version) {
            for (const QString &statement : steps(version))
                run(database, statement);
        }
        run(database, QStringLiteral("PRAGMA user_version = %1").arg(currentVersion));
        if (!database.commit())
            throw std::runtime_error(database.lastError().text().toStdString());
    } catch (...) {
        database.rollback();
        throw;
    }
}

} // namespace glimra::history
