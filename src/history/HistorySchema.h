#pragma once

#include <QSqlDatabase>
#include <QString>

namespace glimra::history {

// The history file's layout: one table `captures`, its version in SQLite's user_version.
//   1  the design's record: id, file, mode, time, upload status, location, provider, error
//      summary, size
//   2  what the window needs: link expiry, deletion link, thumbnail key, why a Delete failed,
//      and the failed upload's error as a case and detail
// A file of version 0 is new. Each version's step is kept forever: a file of any earlier
// version opens.
constexpr int currentVersion = 2;

// The SQL that makes version 1, for tests that need a file of the first version.
QString versionOneSchema();

// Brings the open file up to currentVersion in one transaction. Throws std::runtime_error with
// SQLite's reason; the file is then as it was.
void migrate(QSqlDatabase &database, int fromVersion);

} // namespace glimra::history
