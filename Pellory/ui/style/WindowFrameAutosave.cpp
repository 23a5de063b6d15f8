#include "Pellory/ui/style/WindowFrameAutosave.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <optional>
#include <sstream>
#include <utility>

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {

namespace {

constexpr const char* nameProperty = "frameAutosaveName";
// Larger coordinates or sizes than this are not a frame anyone left a window at.
constexpr double largestLength = 100000;

// Screen space is y-up from the primary screen's bottom-left; Qt's is y-down from its top-left.
double primaryHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

std::string frameText(const QRect& frame) {
    const int y = static_cast<int>(primaryHeight()) - (frame.y() + frame.height());
    std::ostringstream text;
    text << frame.x() << ' ' << y << ' ' << frame.width() << ' ' << frame.height();
    return text.str();
}

// The saved frame in Qt's coordinates; nothing when the text is not four numbers with a
// positive size.
std::optional<QRect> frameFromText(const std::string& text) {
    std::istringstream stream(text);
    double x = 0, y = 0, width = 0, height = 0;
    if (!(stream >> x >> y >> width >> height)) return std::nullopt;
    for (double value : {x, y, width, height})
        if (!std::isfinite(value) || std::abs(value) > largestLength) return std::nullopt;
    if (width <= 0 || height <= 0) return std::nullopt;
    const double top = primaryHeight() - (y + height);
    return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(top)),
                 static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

// Lives as long as its window, as its child.
class Saver final : public QObject {
public:
    Saver(QWidget* window, std::shared_ptr<platform::Defaults> defaults, std::string key)
        : QObject(window), window_(window), defaults_(std::move(defaults)), key_(std::move(key)) {
        window->installEventFilter(this);
    }
    ~Saver() override {
        if (pending_) pending_->cancel();
    }

    void save() {
        const std::string text = frameText(window_->geometry());
        if (defaults_->string(key_) != text) (void)defaults_->set(key_, text);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object != window_) return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize: scheduleSave(); break;
        case QEvent::Hide: save(); break;
        default: break;
        }
        return false;
    }

private:
    void scheduleSave() {
        if (pending_) pending_->cancel();
        pending_ = platform::mainQueue().asyncAfter(platform::seconds(WindowFrameAutosave::saveDelay),
                                                    [self = QPointer<Saver>(this)] {
                                                        if (self) self->save();
                                                    });
    }

    QWidget* window_;
    std::shared_ptr<platform::Defaults> defaults_;
    std::string key_;
    std::shared_ptr<platform::Cancellable> pending_;
};

}  // namespace

std::string WindowFrameAutosave::defaultsKey(std::string_view name) { return "NSWindow Frame " + std::string(name); }

bool WindowFrameAutosave::attach(QWidget* window, std::shared_ptr<platform::Defaults> defaults,
                                 const std::string& name) {
    const std::string key = defaultsKey(name);
    auto stored = defaults->string(key);
    new Saver(window, std::move(defaults), key);
    window->setProperty(nameProperty, QString::fromStdString(name));
    if (!stored) return false;
    auto frame = frameFromText(*stored);
    if (!frame) return false;
    frame->setSize(frame->size().expandedTo(window->minimumSize()).boundedTo(window->maximumSize()));
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(*frame)) {
            window->setGeometry(*frame);
            return true;
        }
    window->resize(frame->size());
    return false;
}

QString WindowFrameAutosave::nameOf(const QWidget* window) { return window->property(nameProperty).toString(); }

}  // namespace pellory
