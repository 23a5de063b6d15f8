#include "Pellory/ui/panels/PanelFader.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "Pellory/wayland/LayerShell.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

struct PanelFader::State {
    QPointer<QWidget> window;
    QPointer<QPropertyAnimation> opacity;
    QPointer<QPropertyAnimation> geometry;
    // Bumped by every fade, so an older fade's end state never lands on a newer one.
    std::uint64_t fadeGeneration = 0;
    std::uint64_t moveGeneration = 0;
    bool fadingOut = false;
};

namespace {

// Wayland gives a client no say over its window's opacity (Qt warns at every attempt): there a
// panel comes and goes at the fade's start and end, unfaded.
bool opacityFades() { return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

int milliseconds(double seconds) { return static_cast<int>(std::lround(seconds * 1000)); }

void animate(QPropertyAnimation* animation, const QVariant& from, const QVariant& to, double seconds) {
    if (animation == nullptr) return;
    animation->stop();
    animation->setDuration(milliseconds(seconds));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

void stop(QPropertyAnimation* animation) {
    if (animation != nullptr) animation->stop();
}

// A layer panel stands where the compositor puts it: the frame's distances from its output's
// edges, measured over any bar as the frame was.
void placeOnLayer(QWidget& window, const QRect& frame) {
    if (!LayerShell::isAdopted(window)) return;
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr) screen = window.screen();
    if (screen != nullptr) LayerShell::place(window, LayerShell::at(frame, screen->geometry(), /*overBars=*/true));
}

}  // namespace

PanelFader::PanelFader(QWidget* window) : state_(std::make_shared<State>()) {
    state_->window = window;
    state_->opacity = new QPropertyAnimation(window, "windowOpacity", window);
    state_->geometry = new QPropertyAnimation(window, "geometry", window);
}

PanelFader::~PanelFader() = default;

void PanelFader::fadeIn(double seconds, Start start) {
    State& state = *state_;
    if (!state.window) return;
    const std::uint64_t generation = ++state.fadeGeneration;
    state.fadingOut = false;
    stop(state.opacity);
    if (!opacityFades()) {
        state.window->show();
        state.window->raise();
        return;
    }
    if (start == Start::fromZero || !state.window->isVisible()) state.window->setWindowOpacity(0);
    state.window->show();
    state.window->raise();
    animate(state.opacity, state.window->windowOpacity(), 1.0, seconds);
    platform::mainQueue().asyncAfter(platform::seconds(seconds), [weak = std::weak_ptr(state_), generation] {
        auto state = weak.lock();
        if (!state || !state->window || state->fadeGeneration != generation) return;
        stop(state->opacity);
        state->window->setWindowOpacity(1);
    });
}

void PanelFader::fadeOut(double seconds) {
    State& state = *state_;
    if (!state.window || !state.window->isVisible() || state.fadingOut) return;
    const std::uint64_t generation = ++state.fadeGeneration;
    state.fadingOut = true;
    if (opacityFades()) animate(state.opacity, state.window->windowOpacity(), 0.0, seconds);
    platform::mainQueue().asyncAfter(platform::seconds(seconds), [weak = std::weak_ptr(state_), generation] {
        auto state = weak.lock();
        // A show during the fade bumped the generation: that panel stays.
        if (!state || !state->window || state->fadeGeneration != generation) return;
        stop(state->opacity);
        state->fadingOut = false;
        state->window->hide();
    });
}

void PanelFader::place(const QRect& frame) {
    State& state = *state_;
    if (!state.window) return;
    ++state.moveGeneration;
    stop(state.geometry);
    state.window->setGeometry(frame);
    placeOnLayer(*state.window, frame);
}

void PanelFader::moveTo(const QRect& frame, double seconds) {
    State& state = *state_;
    if (!state.window) return;
    // The compositor moves a layer panel in one step: its place is no window geometry to animate.
    if (LayerShell::isAdopted(*state.window)) {
        place(frame);
        return;
    }
    const std::uint64_t generation = ++state.moveGeneration;
    animate(state.geometry, state.window->geometry(), frame, seconds);
    platform::mainQueue().asyncAfter(platform::seconds(seconds), [weak = std::weak_ptr(state_), generation, frame] {
        auto state = weak.lock();
        if (!state || !state->window || state->moveGeneration != generation) return;
        stop(state->geometry);
        state->window->setGeometry(frame);
    });
}

void PanelFader::orderOut() {
    State& state = *state_;
    ++state.fadeGeneration;
    ++state.moveGeneration;
    state.fadingOut = false;
    stop(state.opacity);
    stop(state.geometry);
    if (state.window) state.window->hide();
}

bool PanelFader::isFadingOut() const { return state_->fadingOut; }

}  // namespace pellory
