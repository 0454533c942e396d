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
    // A function-local static, built once; adding a version means appending a list here and
    // raising currentVersion to match.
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
    // toVersion must be between 1 and the number of steps.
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
    // Joins version one's statements and sets user_version to 1, so a later migrate on that
    // database starts from step 2.
    return steps(1).join(QStringLiteral(";\n")) + QStringLiteral(";\nPRAGMA user_version = 1;\n");
}

void migrate(QSqlDatabase &database, int fromVersion)
{
    // The caller's version gives a quick check without locking; the real version is read again
    // below, under the lock.
    if (fromVersion >= currentVersion)
        return;
    // Another store may be opening the same file at this moment: take the write lock first, then
    // read the version again under it, so that only one of them makes each step.
    run(database, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        QSqlQuery version(database);
        if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next())
            throw std::runtime_error(version.lastError().text().toStdString());
        const int current = version.value(0).toInt();
        version.finish();
        for (int next = current + 1; next <= currentVersion; ++next) {
            for (const QString &statement : steps(next))
                run(database, statement);
        }
        // When another store migrated first, current already equals currentVersion, so nothing
        // runs and the commit closes an empty transaction.
        if (current < currentVersion)
            run(database, QStringLiteral("PRAGMA user_version = %1").arg(currentVersion));
        run(database, QStringLiteral("COMMIT"));
    } catch (...) {
        // The rollback's own result is ignored, so the original exception keeps propagating.
        QSqlQuery(database).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

} // namespace glimra::history
