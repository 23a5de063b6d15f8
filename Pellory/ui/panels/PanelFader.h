#pragma once
// Fades and moves a panel window. The animations are only what the eye sees: the end state of
// each (opacity 1, the final frame, the window ordered out) is set by a main-queue task, so it
// happens on the platform clock, and a newer show or hide always wins over an older one.
// Main thread only.
#include <QRect>
#include <cstdint>
#include <memory>

class QWidget;

namespace pellory {

class PanelFader {
public:
    // `window` must outlive the fader or be deleted through Qt; the fader never owns it.
    explicit PanelFader(QWidget* window);
    ~PanelFader();
    PanelFader(const PanelFader&) = delete;
    PanelFader& operator=(const PanelFader&) = delete;

    enum class Start { fromZero, fromCurrent };
    // Puts the window on screen without activating it and fades it to fully opaque.
    void fadeIn(double seconds, Start start);
    // Fades the window out and orders it out after `seconds`, unless a fadeIn comes first.
    // Does nothing when the window is off screen or already fading out.
    void fadeOut(double seconds);
    // Puts the window at `frame` (Qt coordinates) at once, dropping a slide under way.
    void place(const QRect& frame);
    // Slides the window to `frame` (Qt coordinates).
    void moveTo(const QRect& frame, double seconds);
    // Takes the window off screen at once, dropping every pending end state.
    void orderOut();

    bool isFadingOut() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellory
