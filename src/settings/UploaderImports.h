#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace glimra {

// Custom-uploader files asked to be imported (glimra --import-uploader FILE), kept until the
// settings window takes the latest for review. Main thread.
class UploaderImports : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void request(const QString &path)
    {
        m_pending = path;
        emit requested();
    }
    std::optional<QString> take() { return std::exchange(m_pending, std::nullopt); }

signals:
    void requested();

private:
    std::optional<QString> m_pending;
};

} // namespace glimra
