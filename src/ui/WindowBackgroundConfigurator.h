#pragma once

#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace glimra {

// Dresses the window it is placed in: its background colour, and either no title bar controls
// (an undecorated window moved by dragging its background) or an ordinary decorated window.
// Switching happens on the same window while it is shown. Placed behind the content, filling it.
class WindowBackgroundConfigurator : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hidesWindowControls READ hidesWindowControls WRITE setHidesWindowControls NOTIFY hidesWindowControlsChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY backgroundColorChanged)

public:
    explicit WindowBackgroundConfigurator(QQuickItem *parent = nullptr);

    bool hidesWindowControls() const { return m_hidesWindowControls; }
    void setHidesWindowControls(bool hides);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);

signals:
    void hidesWindowControlsChanged();
    void backgroundColorChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct DragStart
    {
        QPoint pointer;
        QPoint window;
    };

    void configure();

    bool m_hidesWindowControls = false;
    QColor m_backgroundColor;
    std::optional<DragStart> m_dragStart;
};

} // namespace glimra
