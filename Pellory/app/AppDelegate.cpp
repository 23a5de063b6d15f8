#include "Pellory/app/AppDelegate.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <utility>

#include "CoreKit/input/EscapeRule.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {
namespace {

bool isPanel(const QWidget* window) {
    const auto type = window->windowType();
    return type == Qt::Tool || type == Qt::ToolTip || type == Qt::Popup || type == Qt::SplashScreen;
}

// Shown top-level widgets: windows, panels, menus and the tray icon's own window alike.
std::vector<QWidget*> visibleWindows() {
    std::vector<QWidget*> windows;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isWindow() && widget->isVisible()) windows.push_back(widget);
    return windows;
}

std::string describe(const QWidget* window) {
    auto identifier = AppDelegate::windowIdentifier(window);
    if (!identifier.empty()) return identifier;
    auto title = window->windowTitle().toStdString();
    if (!title.empty()) return title;
    std::string name = window->metaObject()->className();
    if (auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
    return name;
}

bool hasModalSheet(QWidget* window) {
    auto* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal != window && modal->parentWidget() != nullptr &&
           modal->parentWidget()->window() == window;
}

Qt::KeyboardModifiers significantModifiers(const QKeyEvent* event) {
    return event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

}  // namespace

class AppDelegate::ApplicationFilter final : public QObject {
public:
    ApplicationFilter(AppDelegate& delegate, QObject* parent) : QObject(parent), delegate_(delegate) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Quit:
            // The session manager's "die" and the platform's own quit arrive as this event;
            // Qt would let any window that ignores its close veto them.
            if (object == QCoreApplication::instance()) {
                delegate_.terminate();
                return true;
            }
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
            if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
                platform::mainQueue().async([alive = std::weak_ptr<AppDelegate*>(alive_)] {
                    if (auto delegate = alive.lock()) (*delegate)->updateActivationPolicy();
                });
            break;
        case QEvent::InputMethod: {
            auto* input = static_cast<QInputMethodEvent*>(event);
            compositionOwner_ = object;
            isComposing_ = !input->preeditString().isEmpty();
            break;
        }
        case QEvent::FocusOut:
            if (compositionOwner_ == object) isComposing_ = false;
            break;
        case QEvent::KeyPress: {
            // The press reaches the filter once per receiver as it propagates; act on the first.
            auto* focus = QApplication::focusWidget();
            auto* window = QApplication::activeWindow();
            if (object != (focus ? static_cast<QObject*>(focus) : static_cast<QObject*>(window))) break;
            if (handleQuitKey(static_cast<QKeyEvent*>(event))) return true;
            if (handleEscape(static_cast<QKeyEvent*>(event))) return true;
            break;
        }
        default: break;
        }
        return false;
    }

private:
    // Ctrl+Q in any window of ours quits, unless a shortcut field is taking it as a binding.
    bool handleQuitKey(QKeyEvent* event) {
        // Ctrl+Q whatever the platform theme's key table says (some have no quit key at all).
        const bool isQuitKey = (event->key() == Qt::Key_Q && significantModifiers(event) == Qt::ControlModifier) ||
                               event->matches(QKeySequence::Quit);
        if (!isQuitKey || delegate_.recording_.isAnyRecording()) return false;
        auto* window = QApplication::activeWindow();
        if (!window || !dockWorthyIdentifiers().contains(windowIdentifier(window))) return false;
        delegate_.terminate();
        return true;
    }

    bool handleEscape(QKeyEvent* event) {
        if (event->key() != Qt::Key_Escape) return false;
        auto* window = QApplication::activeWindow();
        EscapeRule::Context context;
        context.keyCode = EscapeRule::escapeKeyCode;
        context.hasModifiers = significantModifiers(event) != Qt::NoModifier;
        if (window) {
            auto identifier = windowIdentifier(window);
            if (!identifier.empty()) context.windowIdentifier = identifier;
            context.hasSheet = hasModalSheet(window);
        }
        context.isRecordingShortcut = delegate_.recording_.isAnyRecording();
        // The key window's typing state: an input method composing counts as marked text.
        context.hasMarkedText = isComposing_ && compositionOwner_ && window && compositionOwner_->isWidgetType() &&
                                static_cast<QWidget*>(compositionOwner_.data())->window() == window;
        if (!EscapeRule::shouldClose(context)) return false;
        if (!window) return false;
        delegate_.log_.note("window", "escape closed " + *context.windowIdentifier);
        window->close();
        return true;
    }

    AppDelegate& delegate_;
    // Window events are answered on a later turn, which the delegate may not live to see.
    std::shared_ptr<AppDelegate*> alive_ = std::make_shared<AppDelegate*>(&delegate_);
    QPointer<QObject> compositionOwner_;
    bool isComposing_ = false;
};

AppDelegate::AppDelegate(DiagnosticLog& log, const HotkeyRecording& recording) : log_(log), recording_(recording) {}

AppDelegate::~AppDelegate() {
    if (filter_ == nullptr || QCoreApplication::instance() == nullptr) return;
    QCoreApplication::instance()->removeEventFilter(filter_);
    delete filter_;
}

const std::set<std::string>& AppDelegate::dockWorthyIdentifiers() {
    static const std::set<std::string> identifiers{"pellory-settings", "pellory-welcome", "pellory-notepad",
                                                   "pellory-vault"};
    return identifiers;
}

std::string AppDelegate::windowIdentifier(const QWidget* window) {
    return window == nullptr ? std::string() : window->objectName().toStdString();
}

void AppDelegate::updateActivationPolicy() {
    const auto windows = visibleWindows();
    QWidget* worthy = nullptr;
    for (auto* window : windows)
        if (!isPanel(window) && dockWorthyIdentifiers().contains(windowIdentifier(window))) {
            worthy = window;
            break;
        }
    const auto wanted = worthy ? ActivationPolicy::regular : ActivationPolicy::accessory;
    if (policy_ == wanted) return;
    if (wanted == ActivationPolicy::regular) {
        policy_ = wanted;
        worthy->raise();
        worthy->activateWindow();
        log_.note("window", "a window is open — showing in the taskbar");
        return;
    }
    std::string descriptions;
    for (auto* window : windows) {
        if (!descriptions.empty()) descriptions += ", ";
        descriptions += describe(window);
    }
    log_.note("window", "no taskbar-worthy window among: " + descriptions);
    policy_ = wanted;
    log_.note("window", "no windows left — back to the tray only");
}

void AppDelegate::applicationDidFinishLaunching() {
    if (filter_ != nullptr || QCoreApplication::instance() == nullptr) return;
    filter_ = new ApplicationFilter(*this, QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter_);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    if (!hasLoggedTerminationPolicy_) {
        hasLoggedTerminationPolicy_ = true;
        log_.note("shutdown", "asked whether to terminate after the last window closed — refusing (logged once)");
    }
    return false;
}

bool AppDelegate::applicationShouldHandleReopen() {
    // Only the four real windows count: the tray icon's window and panels are always about.
    const auto windows = visibleWindows();
    const bool hasWindow = std::ranges::any_of(windows, [](const QWidget* window) {
        return !isPanel(window) && dockWorthyIdentifiers().contains(windowIdentifier(window));
    });
    if (!hasWindow && onReopen) onReopen();
    return true;
}

void AppDelegate::applicationShouldTerminate() {
    log_.note("shutdown", "termination requested");
    log_.flush();
}

void AppDelegate::applicationWillTerminate() { log_.note("shutdown", "terminating cleanly"); }

void AppDelegate::endRun() { log_.endSession(); }

void AppDelegate::terminate() {
    if (terminationRequested_) return;
    terminationRequested_ = true;
    applicationShouldTerminate();
    // exit(), not quit(): quit() asks every window to close first and gives up when one refuses,
    // and the settings window only hides on close. Without a running loop the flag is enough:
    // runEventLoop() will not start one.
    if (QThread::currentThread()->loopLevel() == 0) return;
    if (!beforeExit) return QCoreApplication::exit(0);
    // A write held up by the keyring's unlock prompt must not keep the program from ending.
    auto exited = std::make_shared<bool>(false);
    auto exit = [exited] {
        if (!std::exchange(*exited, true)) QCoreApplication::exit(0);
    };
    QTimer::singleShot(exitWriteBoundMilliseconds, QCoreApplication::instance(), exit);
    beforeExit(exit);
}

int AppDelegate::runEventLoop() {
    // A quit that came before the loop ran (a signal during start-up) must not be lost.
    if (terminationRequested_) return 0;
    return QApplication::exec();
}

}  // namespace pellory
