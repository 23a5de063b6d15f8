#include "Pellory/app/AppDelegate.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <algorithm>

#include "CoreKit/input/EscapeRule.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {
namespace {

struct DelegateState {
    DiagnosticLog* log = nullptr;
    // The program starts as a tray-only agent, as its bundle declares.
    ActivationPolicy policy = ActivationPolicy::accessory;
    bool hasLoggedTerminationPolicy = false;
    bool terminationRequested = false;
    QObject* filter = nullptr;
};

DelegateState& state() {
    static DelegateState value;
    return value;
}

DiagnosticLog& log() { return state().log ? *state().log : DiagnosticLog::shared(); }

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

// The key window's typing state: an input method composing counts as marked text.
struct Composition {
    QPointer<QObject> owner;
    bool marked = false;
};

Composition& composition() {
    static Composition value;
    return value;
}

bool hasModalSheet(QWidget* window) {
    auto* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal != window && modal->parentWidget() != nullptr &&
           modal->parentWidget()->window() == window;
}

// Ctrl+Q in any window of ours quits, unless a shortcut field is taking it as a binding.
bool handleQuitKey(QKeyEvent* event) {
    // Ctrl+Q whatever the platform theme's key table says (some have no quit key at all).
    const auto modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool isQuitKey =
        (event->key() == Qt::Key_Q && modifiers == Qt::ControlModifier) || event->matches(QKeySequence::Quit);
    if (!isQuitKey || HotkeyRecorder::isAnyRecording()) return false;
    auto* window = QApplication::activeWindow();
    if (!window || !AppDelegate::dockWorthyIdentifiers().contains(AppDelegate::windowIdentifier(window))) return false;
    AppDelegate::terminate();
    return true;
}

bool handleEscape(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) return false;
    auto* window = QApplication::activeWindow();
    EscapeRule::Context context;
    context.keyCode = EscapeRule::escapeKeyCode;
    const auto modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    context.hasModifiers = modifiers != Qt::NoModifier;
    if (window) {
        auto identifier = AppDelegate::windowIdentifier(window);
        if (!identifier.empty()) context.windowIdentifier = identifier;
        context.hasSheet = hasModalSheet(window);
    }
    context.isRecordingShortcut = HotkeyRecorder::isAnyRecording();
    context.hasMarkedText = composition().marked && composition().owner && window &&
                            composition().owner->isWidgetType() &&
                            static_cast<QWidget*>(composition().owner.data())->window() == window;
    if (!EscapeRule::shouldClose(context)) return false;
    if (!window) return false;
    log().note("window", "escape closed " + *context.windowIdentifier);
    window->close();
    return true;
}

class ApplicationFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Quit:
            // The session manager's "die" and the platform's own quit arrive as this event;
            // Qt would let any window that ignores its close veto them.
            if (object == QCoreApplication::instance()) {
                AppDelegate::terminate();
                return true;
            }
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
            if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
                platform::mainQueue().async([] { AppDelegate::updateActivationPolicy(); });
            break;
        case QEvent::InputMethod: {
            auto* input = static_cast<QInputMethodEvent*>(event);
            composition().owner = object;
            composition().marked = !input->preeditString().isEmpty();
            break;
        }
        case QEvent::FocusOut:
            if (composition().owner == object) composition().marked = false;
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
};

}  // namespace

const std::set<std::string>& AppDelegate::dockWorthyIdentifiers() {
    static const std::set<std::string> identifiers{"pellory-settings", "pellory-welcome", "pellory-notepad",
                                                   "pellory-vault"};
    return identifiers;
}

std::string AppDelegate::windowIdentifier(const QWidget* window) {
    return window == nullptr ? std::string() : window->objectName().toStdString();
}

std::function<void()>& AppDelegate::onReopen() {
    static std::function<void()> action;
    return action;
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
    if (state().policy == wanted) return;
    if (wanted == ActivationPolicy::regular) {
        state().policy = wanted;
        worthy->raise();
        worthy->activateWindow();
        log().note("window", "a window is open — showing in the taskbar");
        return;
    }
    std::string descriptions;
    for (auto* window : windows) {
        if (!descriptions.empty()) descriptions += ", ";
        descriptions += describe(window);
    }
    log().note("window", "no taskbar-worthy window among: " + descriptions);
    state().policy = wanted;
    log().note("window", "no windows left — back to the tray only");
}

ActivationPolicy AppDelegate::activationPolicy() { return state().policy; }

void AppDelegate::resetForTesting() {
    state().policy = ActivationPolicy::accessory;
    state().hasLoggedTerminationPolicy = false;
    state().terminationRequested = false;
    onReopen() = nullptr;
}

void AppDelegate::applicationDidFinishLaunching() {
    if (state().filter != nullptr || QCoreApplication::instance() == nullptr) return;
    state().filter = new ApplicationFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(state().filter);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    if (!state().hasLoggedTerminationPolicy) {
        state().hasLoggedTerminationPolicy = true;
        log().note("shutdown", "asked whether to terminate after the last window closed — refusing (logged once)");
    }
    return false;
}

bool AppDelegate::applicationShouldHandleReopen() {
    // Only the four real windows count: the tray icon's window and panels are always about.
    const auto windows = visibleWindows();
    const bool hasWindow = std::ranges::any_of(windows, [](const QWidget* window) {
        return !isPanel(window) && dockWorthyIdentifiers().contains(windowIdentifier(window));
    });
    if (!hasWindow && onReopen()) onReopen()();
    return true;
}

void AppDelegate::applicationShouldTerminate() {
    log().note("shutdown", "termination requested");
    log().flush();
}

void AppDelegate::applicationWillTerminate() {
    log().note("shutdown", "terminating cleanly");
    log().endSession();
}

void AppDelegate::terminate() {
    if (state().terminationRequested) return;
    state().terminationRequested = true;
    applicationShouldTerminate();
    // exit(), not quit(): quit() asks every window to close first and gives up when one refuses,
    // and the settings window only hides on close. Without a running loop the flag is enough:
    // runEventLoop() will not start one.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

bool AppDelegate::isTerminating() { return state().terminationRequested; }

int AppDelegate::runEventLoop() {
    // A quit that came before the loop ran (a signal during start-up) must not be lost.
    if (state().terminationRequested) return 0;
    return QApplication::exec();
}

void AppDelegate::setDiagnosticLog(DiagnosticLog* log) { state().log = log; }

}  // namespace pellory
