#pragma once
// The window both selection panels live in: frameless, translucent, above other windows and
// never taking focus, so the user's application stays active and keeps the keyboard while a
// first click on the panel still lands on its button. Also the one place that converts the
// panels' frames between screen space (y up from the primary display's bottom-left) and Qt's
// desktop coordinates. Main thread only.
#include <QWidget>
#include <optional>

#include "Pellory/ui/panels/PanelFader.h"
#include "PlatformKit/foundation/Geometry.h"

class QPainter;

namespace pellory::selection {

// The panels' card: the window colour, slightly translucent, in a rounded rectangle with a
// hairline edge drawn inside `bounds`.
void paintPanelCard(QPainter& painter, const QRectF& bounds, double radius, const QPalette& palette);

class FloatingPanel {
public:
    explicit FloatingPanel(const char* name);
    ~FloatingPanel();
    FloatingPanel(const FloatingPanel&) = delete;
    FloatingPanel& operator=(const FloatingPanel&) = delete;

    // Puts `content` in the panel in place of the one before, which goes once its event is
    // handled (a press on it may be what asked for the new one), and sizes the panel to it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // The panel's size in points.
    platform::Size size() const;
    // Moves the panel's bottom-left corner to `origin` (screen space) at once. Where windows
    // cannot be placed (Wayland), the panel goes to the pointer's screen instead.
    void place(platform::Point origin);
    void fadeIn(double seconds);
    void orderOut();

    bool isVisible() const;
    platform::Rect frame() const;
    // Whether the pointer is over the panel, where only the panel can tell (Wayland).
    std::optional<bool> hasPointer() const;
    QWidget* window() const { return window_; }

    // Screen space to Qt's desktop coordinates and back.
    static QRectF toQt(const platform::Rect& rect);
    static platform::Rect fromQt(const QRectF& rect);

private:
    QWidget* window_;
    QWidget* content_ = nullptr;
    PanelFader fader_;
};

}  // namespace pellory::selection
