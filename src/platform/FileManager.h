#pragma once

#include <QCoroTask>
#include <QString>

namespace glimra {

// Shows the file selected in the desktop's file manager; where no file manager answers on the
// session bus, opens the file's folder instead.
QCoro::Task<> revealInFileManager(QString filePath);

} // namespace glimra
