#pragma once
// The pad on which the user draws a mouse gesture with the right button: it records one
// right-button drag as a path, draws it, and hands the path to the stroke recogniser when the
// button goes up. It takes every right-button event itself, so no context menu opens over it.
#include <QWidget>
#include <functional>
#include <vector>

#include "CoreKit/bindings/GestureDirection.h"
#include "MouseGestureKit/StrokeRecogniser.h"
#include "PlatformKit/foundation/Geometry.h"

namespace pellory {

class StrokePad : public QWidget {
public:
    // How far from its start a press must move to count as an attempt at a shape.
    static constexpr double meaningfulDistance = 8.0;

    explicit StrokePad(QWidget* parent = nullptr);

    // Called at every release of a drag that began here: the recognised strokes (empty when the
    // path is no shape) and whether the drag moved far enough to mean one.
    std::function<void(const std::vector<GestureDirection>& strokes, bool moved)> onFinish;

    // The current drag in the pad's own coordinates, origin at the bottom left and y growing
    // upward. Kept after the release, so the path stays on screen until the next press or clear.
    const std::vector<platform::Point>& points() const { return points_; }
    bool isDrawing() const { return isDrawing_; }
    bool movedFarEnoughToMean() const;

    int clearToken() const { return clearToken_; }
    // A token other than the last one applied wipes the drawing.
    void setClearToken(int token);
    // No points, not drawing.
    void clear();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    platform::Point local(const QMouseEvent* event) const;

    StrokeRecogniser recogniser_;
    std::vector<platform::Point> points_;
    bool isDrawing_ = false;
    int clearToken_ = 0;
};

}  // namespace pellory
