#include "Pellory/wayland/LayerShell.h"

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>
#include <QCoreApplication>
#include <QEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtWaylandClient/QWaylandClientExtension>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "CoreKit/logs/Log.h"
#include "Pellory/x11/PanelHints.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/screens/Screens.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace pellory {

namespace {

constexpr int newestVersion = 4;
constexpr const char* panelObjectName = "pelloryLayerPanel";

// The compositor's layer shell, bound through Qt's own connection, so the surfaces Qt made can
// take the role.
class LayerShellGlobal final : public QWaylandClientExtension {
public:
    LayerShellGlobal() : QWaylandClientExtension(newestVersion) { initialize(); }

    const wl_interface* extensionInterface() const override { return &zwlr_layer_shell_v1_interface; }

    void bind(wl_registry* registry, int id, int version) override {
        const int chosen = std::min({version, newestVersion, zwlr_layer_shell_v1_interface.version});
        setVersion(chosen);
        shell_ = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, std::uint32_t(id), &zwlr_layer_shell_v1_interface, std::uint32_t(chosen)));
    }

    zwlr_layer_shell_v1* shell() const { return shell_; }

private:
    zwlr_layer_shell_v1* shell_ = nullptr;
};

bool isWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

// The screen whose geometry is `output`, else the one holding its centre; null for none.
QScreen* screenOf(const QRect& output) {
    if (output.isEmpty()) return nullptr;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry() == output) return screen;
    return QGuiApplication::screenAt(output.center());
}

LayerShellGlobal* global() {
    if (QGuiApplication::instance() == nullptr || !isWayland()) return nullptr;
    // Made on first use and left to the connection's end with the application.
    static auto* shell = new LayerShellGlobal;
    return shell->shell() != nullptr ? shell : nullptr;
}

// One panel window's layer surface: made at each show (Qt gives a shown window a new surface),
// placed, and acknowledged before Qt may draw into it.
class LayerPanel final : public QObject {
public:
    LayerPanel(QWidget& window, const char* name, LayerShell::Keyboard keyboard, LayerShell::Layer level)
        : QObject(&window), window_(&window), name_(name), keyboard_(keyboard), level_(level) {
        setObjectName(QString::fromLatin1(panelObjectName));
        window.installEventFilter(this);
    }
    ~LayerPanel() override { release(); }

    void place(const LayerShell::Placement& placement) {
        placement_ = placement;
        QScreen* screen = screenOf(placement.output);
        // A layer surface stays on the output it was made for: shown elsewhere, it is made anew.
        if (layer_ != nullptr && screen != nullptr && screen != output_ && window_) {
            window_->hide();
            window_->setScreen(screen);
            window_->show();
            return;
        }
        apply();
    }
    void whenPlaced(std::function<void()> placed) { placed_ = std::move(placed); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            // The surface exists once the show is done; until the compositor has answered, Qt
            // must not put a picture on it.
            window_->setUpdatesEnabled(false);
            if (QWindow* handle = window_->windowHandle()) handle->installEventFilter(this);
            QMetaObject::invokeMethod(
                this, [this] { takeRole(); }, Qt::QueuedConnection);
        } else if (watched == window_ && event->type() == QEvent::Hide) {
            release();
        } else if (watched == window_ && event->type() == QEvent::Resize) {
            apply();
        } else if (watched != window_ && event->type() == QEvent::Expose && layer_ != nullptr && !configured_) {
            exposeHeld_ = true;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void configure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
                          std::uint32_t height) {
        auto* self = static_cast<LayerPanel*>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        if (self->configured_) return;
        self->configured_ = true;
        Log::core().debug(
            "The compositor placed the panel {public} ({public}x{public}) on its {public} layer of {public}",
            self->name_, width, height, self->level_ == LayerShell::Layer::top ? "top" : "overlay",
            self->output_ ? self->output_->name().toStdString() : std::string("its chosen output"));
        if (self->window_) self->window_->setUpdatesEnabled(true);
        if (self->placed_)
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self->placed_ && self->configured_) self->placed_();
                },
                Qt::QueuedConnection);
        // An expose held back until now is the one that has Qt draw the window at all: it is
        // given again once the compositor's events have been read.
        if (std::exchange(self->exposeHeld_, false))
            QMetaObject::invokeMethod(
                self,
                [self] {
                    QWindow* handle = self->window_ ? self->window_->windowHandle() : nullptr;
                    if (handle == nullptr || !self->configured_) return;
                    QExposeEvent expose(QRegion(QRect(QPoint(), handle->size())));
                    QCoreApplication::sendEvent(handle, &expose);
                },
                Qt::QueuedConnection);
    }
    static void closed(void* data, zwlr_layer_surface_v1*) {
        auto* self = static_cast<LayerPanel*>(data);
        if (self->window_) self->window_->hide();
    }
    static constexpr zwlr_layer_surface_v1_listener listener{&configure, &closed};

    void takeRole() {
        if (!window_ || !window_->isVisible() || layer_ != nullptr) return;
        LayerShellGlobal* shell = global();
        QWindow* handle = window_->windowHandle();
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        auto* surface = shell != nullptr && handle != nullptr && native != nullptr
                            ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", handle))
                            : nullptr;
        if (surface == nullptr) {
            window_->setUpdatesEnabled(true);
            return;
        }
        QScreen* screen = screenOf(placement_.output);
        if (screen == nullptr) screen = handle->screen();
        auto* output =
            screen != nullptr ? static_cast<wl_output*>(native->nativeResourceForScreen("output", screen)) : nullptr;
        output_ = screen;
        surface_ = surface;
        configured_ = false;
        layer_ = zwlr_layer_shell_v1_get_layer_surface(
            shell->shell(), surface, output,
            level_ == LayerShell::Layer::top ? ZWLR_LAYER_SHELL_V1_LAYER_TOP : ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
            name_);
        zwlr_layer_surface_v1_add_listener(layer_, &listener, this);
        const bool onDemand = keyboard_ == LayerShell::Keyboard::onDemand &&
                              zwlr_layer_surface_v1_get_version(layer_) >=
                                  ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND_SINCE_VERSION;
        zwlr_layer_surface_v1_set_keyboard_interactivity(
            layer_, onDemand ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND
                             : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        apply();
    }

    // Size, anchor and margins, committed with the surface's state.
    void apply() {
        if (layer_ == nullptr || !window_) return;
        const QSize size = window_->size();
        zwlr_layer_surface_v1_set_size(layer_, std::uint32_t(std::max(1, size.width())),
                                       std::uint32_t(std::max(1, size.height())));
        zwlr_layer_surface_v1_set_anchor(layer_, placement_.anchor);
        zwlr_layer_surface_v1_set_margin(layer_, placement_.marginTop, placement_.marginRight, placement_.marginBottom,
                                         placement_.marginLeft);
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, placement_.overBars ? -1 : 0);
        wl_surface_commit(surface_);
    }

    void release() {
        if (layer_ != nullptr) {
            zwlr_layer_surface_v1_destroy(layer_);
            Log::core().debug("The panel {public} left the screen", name_);
        }
        layer_ = nullptr;
        surface_ = nullptr;
        configured_ = false;
        exposeHeld_ = false;
    }

    QPointer<QWidget> window_;
    const char* name_;
    LayerShell::Keyboard keyboard_;
    LayerShell::Layer level_;
    LayerShell::Placement placement_;
    zwlr_layer_surface_v1* layer_ = nullptr;
    wl_surface* surface_ = nullptr;
    // The screen the layer surface was made for.
    QPointer<QScreen> output_;
    bool configured_ = false;
    bool exposeHeld_ = false;
    std::function<void()> placed_;
};

LayerPanel* panelOf(const QWidget& window) {
    return window.findChild<LayerPanel*>(QString::fromLatin1(panelObjectName), Qt::FindDirectChildrenOnly);
}

constexpr const char* shellPanelObjectName = "pelloryShellPanel";

// Where the desktop's shell places panels itself (GNOME, through Pellory's extension): the window
// stays an ordinary toplevel whose title names it to the shell, and the shell hears its placement
// before each show, since it gives back the focus only to windows it knows as panels.
class ShellPanel final : public QObject {
public:
    ShellPanel(QWidget& window, const char* name, LayerShell::Keyboard keyboard)
        : QObject(&window), window_(&window), name_(name) {
        setObjectName(QString::fromLatin1(shellPanelObjectName));
        placement_.keyboard = keyboard == LayerShell::Keyboard::onDemand;
        window.setWindowTitle(QString::fromLatin1(name));
        window.installEventFilter(this);
        tell();
    }

    void place(const LayerShell::Placement& placement) {
        const bool keyboard = placement_.keyboard;
        placement_ = {.anchor = placement.anchor,
                      .marginTop = placement.marginTop,
                      .marginRight = placement.marginRight,
                      .marginBottom = placement.marginBottom,
                      .marginLeft = placement.marginLeft,
                      .overBars = placement.overBars,
                      .keyboard = keyboard,
                      .output = {placement.output.x(), placement.output.y(), placement.output.width(),
                                 placement.output.height()}};
        tell();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) tell();
        return QObject::eventFilter(watched, event);
    }

private:
    void tell() { platform::screens()->placePanel(name_, placement_); }

    QPointer<QWidget> window_;
    std::string name_;
    platform::PanelPlacement placement_;
};

ShellPanel* shellPanelOf(const QWidget& window) {
    return window.findChild<ShellPanel*>(QString::fromLatin1(shellPanelObjectName), Qt::FindDirectChildrenOnly);
}

bool shellPlacesPanels() { return isWayland() && platform::screens()->placesPanels(); }

}  // namespace

void LayerShell::prepare() { platform::setEnvironmentVariable("QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT", "1", true); }

bool LayerShell::available() { return global() != nullptr; }

bool LayerShell::adopt(QWidget& window, const char* name, Keyboard keyboard, Layer layer) {
    if (panelOf(window) != nullptr || shellPanelOf(window) != nullptr) return true;
    // On X11 the same panels are no layer surfaces, but stay out of task bars and pagers.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        x11::keepOutOfTaskbars(window);
        return false;
    }
    if (!available()) {
        if (!shellPlacesPanels()) return false;
        new ShellPanel(window, name, keyboard);
        return true;
    }
    window.setWindowFlag(Qt::BypassWindowManagerHint, true);
    new LayerPanel(window, name, keyboard, layer);
    return true;
}

bool LayerShell::isAdopted(const QWidget& window) {
    return panelOf(window) != nullptr || shellPanelOf(window) != nullptr;
}

void LayerShell::whenPlaced(QWidget& window, std::function<void()> placed) {
    if (LayerPanel* panel = panelOf(window)) panel->whenPlaced(std::move(placed));
}

void LayerShell::place(QWidget& window, const Placement& placement) {
    if (LayerPanel* panel = panelOf(window)) panel->place(placement);
    if (ShellPanel* panel = shellPanelOf(window)) panel->place(placement);
}

LayerShell::Placement LayerShell::at(const QRect& frame, const QRect& output, bool overBars) {
    Placement placement;
    placement.overBars = overBars;
    placement.output = output;
    const int fromLeft = frame.left() - output.left();
    const int fromRight = output.left() + output.width() - (frame.left() + frame.width());
    const int fromTop = frame.top() - output.top();
    const int fromBottom = output.top() + output.height() - (frame.top() + frame.height());
    placement.anchor = (fromRight < fromLeft ? right : left) | (fromBottom < fromTop ? bottom : top);
    if (placement.anchor & right)
        placement.marginRight = fromRight;
    else
        placement.marginLeft = fromLeft;
    if (placement.anchor & bottom)
        placement.marginBottom = fromBottom;
    else
        placement.marginTop = fromTop;
    return placement;
}

}  // namespace pellory
