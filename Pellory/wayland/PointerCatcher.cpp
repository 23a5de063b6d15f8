#include "Pellory/wayland/PointerCatcher.h"

#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>
#include <wayland-client.h>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "CoreKit/logs/Log.h"
#include "Pellory/ui/panels/ScreenGeometry.h"
#include "PlatformKit/screens/Screens.h"

namespace pellory {

PointerCatcher::PointerCatcher(const char* name, LayerShell::Layer layer)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    // Made here, as the event it raises reaches event() below.
    wait_ = new QTimer(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QString::fromUtf8(name));
    usable_ = LayerShell::available() && LayerShell::adopt(*this, name, LayerShell::Keyboard::none, layer);
    wait_->setSingleShot(true);
    connect(wait_, &QTimer::timeout, this, [this] {
        // A compositor still busy with the first frame may yet send the entry: its sync tells.
        waitedAfterFrame_ = true;
        if (!framed_ || synced_) answer(std::nullopt);
    });
    // The short wait starts at the first frame after the placement, as a busy compositor places it
    // late and a busy program draws late.
    LayerShell::whenPlaced(*this, [this] { placed_ = true; });
}

void PointerCatcher::catchPointer(const QRect& output, std::chrono::milliseconds afterPlaced,
                                  std::chrono::milliseconds bound, std::function<void(std::optional<QPoint>)> answer) {
    answer_ = nullptr;
    if (!usable_) {
        answer(std::nullopt);
        return;
    }
    output_ = output;
    afterPlaced_ = afterPlaced;
    placed_ = false;
    ++catchNumber_;
    framed_ = waitedAfterFrame_ = synced_ = false;
    answer_ = std::move(answer);
    setGeometry(output);
    if (QScreen* screen = QGuiApplication::screenAt(output.center())) setScreen(screen);
    LayerShell::place(*this, LayerShell::at(output, output, /*overBars=*/true));
    show();
    wait_->start(bound);
}

bool PointerCatcher::isCatching() const { return static_cast<bool>(answer_); }

void PointerCatcher::stop() {
    wait_->stop();
    ++catchNumber_;
    answer_ = nullptr;
    hide();
}

bool PointerCatcher::event(QEvent* event) {
    if (answer_) {
        if (event->type() == QEvent::Enter)
            answer(output_.topLeft() + static_cast<QEnterEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::MouseMove)
            answer(output_.topLeft() + static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    const bool firstFrame = event->type() == QEvent::Paint && std::exchange(placed_, false);
    const bool handled = QWidget::event(event);
    // Qt hands the frame to the compositor once the paint is done: the sync goes out behind it.
    if (firstFrame && answer_ && !framed_) {
        framed_ = true;
        wait_->start(afterPlaced_);
        QMetaObject::invokeMethod(
            this, [this] { syncBehindFrame(); }, Qt::QueuedConnection);
    }
    return handled;
}

void PointerCatcher::syncBehindFrame() {
    auto* display = static_cast<wl_display*>(
        QGuiApplication::platformNativeInterface()->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
    if (display == nullptr) return synced(catchNumber_);
    struct Sync {
        QPointer<PointerCatcher> catcher;
        unsigned catchNumber;
    };
    static constexpr wl_callback_listener listener{[](void* data, wl_callback* callback, std::uint32_t) {
        const std::unique_ptr<Sync> sync(static_cast<Sync*>(data));
        wl_callback_destroy(callback);
        // Heard while Qt reads the compositor's events: the entry read before it is handled first.
        if (PointerCatcher* catcher = sync->catcher)
            QMetaObject::invokeMethod(
                catcher, [catcher, number = sync->catchNumber] { catcher->synced(number); }, Qt::QueuedConnection);
    }};
    wl_callback_add_listener(wl_display_sync(display), &listener, new Sync{this, catchNumber_});
    wl_display_flush(display);
}

void PointerCatcher::synced(unsigned catchNumber) {
    if (catchNumber != catchNumber_ || !answer_) return;
    // An entry the compositor sent before its answer is still in Qt's queue: handed over now.
    QWindowSystemInterface::flushWindowSystemEvents();
    if (!answer_) return;
    synced_ = true;
    if (waitedAfterFrame_) answer(std::nullopt);
}

void PointerCatcher::answer(std::optional<QPoint> at) {
    wait_->stop();
    auto then = std::exchange(answer_, nullptr);
    if (!then) return;
    if (at)
        Log::core().debug("The pointer entered the panel {public} at {public},{public}", objectName().toStdString(),
                          at->x(), at->y());
    else
        Log::core().debug("The compositor did not say where the pointer is over the panel {public}",
                          objectName().toStdString());
    then(at);
}

std::vector<PointerCatchers::Output> PointerCatchers::desktopOutputs() {
    std::vector<Output> outputs;
    for (const auto& screen : platform::screens()->screens())
        outputs.push_back({ScreenGeometry::toQt(screen.frame).toRect(), ScreenGeometry::toQt(screen.visibleFrame).toRect()});
    return outputs;
}

PointerCatchers::PointerCatchers(const char* name, LayerShell::Layer layer) : name_(name), layer_(layer) {}

PointerCatchers::~PointerCatchers() = default;

void PointerCatchers::catchPointer(const std::vector<Output>& outputs, std::chrono::milliseconds afterPlaced,
                                   std::chrono::milliseconds bound, std::function<void(std::optional<Entry>)> answer) {
    stop();
    if (outputs.empty() || !LayerShell::available()) {
        answer(std::nullopt);
        return;
    }
    while (catchers_.size() < outputs.size())
        catchers_.push_back(std::make_unique<PointerCatcher>(name_.c_str(), layer_));
    answer_ = std::move(answer);
    asked_ = outputs.size();
    silent_ = 0;
    const unsigned number = catchNumber_;
    for (std::size_t index = 0; index < outputs.size() && number == catchNumber_; ++index)
        catchers_[index]->catchPointer(outputs[index].frame, afterPlaced, bound,
                                       [this, number, output = outputs[index]](std::optional<QPoint> at) {
                                           heard(number, at ? std::optional(Entry{*at, output}) : std::nullopt);
                                       });
}

void PointerCatchers::heard(unsigned catchNumber, std::optional<Entry> entry) {
    if (catchNumber != catchNumber_ || !answer_) return;
    if (!entry && ++silent_ < asked_) return;
    // The others' answers count for nothing now.
    ++catchNumber_;
    std::exchange(answer_, nullptr)(entry);
}

void PointerCatchers::stop() {
    ++catchNumber_;
    answer_ = nullptr;
    for (const auto& catcher : catchers_) catcher->stop();
}

void PointerCatchers::locateOnce(const std::vector<Output>& outputs, std::chrono::milliseconds afterPlaced,
                                 std::chrono::milliseconds bound, std::function<void(std::optional<Entry>)> answer) {
    auto catchers = std::make_shared<PointerCatchers>("pellory-pointer-catcher", LayerShell::Layer::overlay);
    // The ask keeps its catchers until its answer, which each catcher's bound makes sure of, and
    // until the event that answered, one of theirs, is handled.
    catchers->catchPointer(outputs, afterPlaced, bound,
                           [keep = catchers, answer = std::move(answer)](std::optional<Entry> entry) mutable {
                               keep->stop();
                               QMetaObject::invokeMethod(qApp, [gone = std::move(keep)] {}, Qt::QueuedConnection);
                               answer(entry);
                           });
}

}  // namespace pellory
