#pragma once
// The touch inspector's picture of the trackpad: the pad, one dot per finger touching it, sized
// by the contact's pressure, and a cross at the fingers' mean position when more than one touch.
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "gestures/TouchFrame.h"

namespace pellory {

class TrackpadCanvas : public QWidget {
public:
    static constexpr int height = 130;

    explicit TrackpadCanvas(QWidget* parent);

    // Null draws the empty pad.
    const std::shared_ptr<const TouchFrame>& frame() const { return frame_; }
    void setFrame(std::shared_ptr<const TouchFrame> frame);

    struct Dot {
        QPointF centre;
        double radius;
        friend bool operator==(const Dot&, const Dot&) = default;
    };
    // What is drawn over the pad for `frame` on a canvas of `size`; the pad's y grows upwards,
    // the canvas's downwards.
    struct Picture {
        std::vector<Dot> dots;
        std::optional<QPointF> cross;
    };
    static Picture picture(const TouchFrame* frame, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const TouchFrame> frame_;
};

}  // namespace pellory
