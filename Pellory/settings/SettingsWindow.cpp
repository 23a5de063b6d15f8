#include "Pellory/settings/SettingsWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/logs/Measure.h"
#include "Pellory/app/AppDelegate.h"
#include "Pellory/app/Shell.h"
#include "Pellory/everyday/ClipboardSettingsPane.h"
#include "Pellory/settings/GeneralPane.h"
#include "Pellory/settings/SettingsView.h"
#include "Pellory/ui/style/DrawingCaches.h"
#include "Pellory/ui/style/WindowFrameAutosave.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/process/FreeMemory.h"

namespace pellory {

namespace {

constexpr const char* contentName = "settings-content";
using Limits = SettingsWindow;

QWidget* contentOf(QWidget* window) { return window->findChild<QWidget*>(contentName, Qt::FindDirectChildrenOnly); }

bool hasResizableFlag(const QWidget* window) {
    return !window->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
}

bool isResizable(const QWidget* window) {
    return hasResizableFlag(window) && window->minimumSize() != window->maximumSize();
}

bool isBelowThreshold(QSize size) {
    return size.width() < Limits::restoreThreshold || size.height() < Limits::restoreThreshold;
}

void addResizableFlag(QWidget* window) {
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, false);
    // Changing a window's flags hides it.
    if (visible) window->show();
}

}  // namespace

void SettingsWindow::note(const std::string& message) { environment_.shell->log.note("window", message); }

void SettingsWindow::configure(QWidget* window) {
    if (!hasResizableFlag(window)) addResizableFlag(window);
    window->setMinimumSize(minimumWidth, minimumHeight);
    window->setMaximumSize(maximumLength, maximumLength);
    if (QWidget* content = contentOf(window)) {
        content->setMinimumSize(minimumWidth, contentMinimumHeight);
        content->setMaximumSize(maximumLength, maximumLength);
    }
    if (WindowFrameAutosave::nameOf(window) == QLatin1String(frameAutosaveName)) return;
    WindowFrameAutosave::attach(window, defaults_, frameAutosaveName);
    const QSize size = window->size();
    note("settings " + Measure::describe(Size{static_cast<double>(size.width()), static_cast<double>(size.height())}) +
         ", resizable=" + (isResizable(window) ? "true" : "false"));
}

// Puts back what was taken away since the window was configured.
void SettingsWindow::reassert(QWidget* window) {
    std::vector<std::string> restored;
    if (!hasResizableFlag(window)) {
        addResizableFlag(window);
        restored.emplace_back("the resizable flag");
    }
    if (isBelowThreshold(window->maximumSize())) {
        window->setMaximumSize(maximumLength, maximumLength);
        restored.emplace_back("the window's maximum size");
    }
    if (QWidget* content = contentOf(window); content && isBelowThreshold(content->maximumSize())) {
        content->setMaximumSize(maximumLength, maximumLength);
        restored.emplace_back("the content's maximum size");
    }
    if (restored.empty() || std::exchange(reportedStripping_, true)) return;
    std::string message = "settings: Qt took back ";
    for (std::size_t i = 0; i < restored.size(); ++i) message += (i == 0 ? "" : " and ") + restored[i];
    note(message);
}

// Qt has no single "window did update" moment; these are the events after which the window's
// limits may have been changed.
class SettingsWindow::UpdateWatcher final : public QObject {
public:
    UpdateWatcher(SettingsWindow& owner, QObject* parent) : QObject(parent), owner_(owner) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::LayoutRequest:
        case QEvent::UpdateRequest:
        case QEvent::WindowStateChange:
        case QEvent::ActivationChange:
            if (auto* window = qobject_cast<QWidget*>(object); window && !busy_) {
                busy_ = true;
                owner_.reassert(window);
                busy_ = false;
            }
            break;
        default: break;
        }
        return false;
    }

private:
    // The owner deletes the window, and with it this watcher, before it goes.
    SettingsWindow& owner_;
    bool busy_ = false;
};

void SettingsWindow::keepConfigured(QWidget* window) {
    configure(window);
    if (watching_) return;
    watching_ = window;
    window->installEventFilter(new UpdateWatcher(*this, window));
}

class SettingsWindow::Window final : public QWidget {
public:
    Window(SettingsWindow& owner, const ViewEnvironment& environment, int firstTab) : owner_(owner) {
        setObjectName(identifier);
        setWindowTitle(title);
        setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget(this);
        content->setObjectName(contentName);
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        auto* view = new SettingsView(environment, content, firstTab);
        inner->addWidget(view);
        layout->addWidget(content);
        resize(view->sizeHint());
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        owner_.environment_.shell->delegate.updateActivationPolicy();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        // After the hide is complete, as a window that closed no longer counts.
        platform::mainQueue().async([alive = std::weak_ptr<SettingsWindow*>(owner_.alive_)] {
            if (auto owner = alive.lock()) (*owner)->environment_.shell->delegate.updateActivationPolicy();
        });
    }
    void closeEvent(QCloseEvent* event) override {
        // Hidden at once; the window goes only once it has stayed closed a while, so a close
        // and an open soon after show the same window.
        event->ignore();
        hide();
        owner_.environment_.shell->delegate.updateActivationPolicy();
        owner_.releaseWhenClosed();
    }

private:
    SettingsWindow& owner_;
};

SettingsWindow::SettingsWindow(ViewEnvironment environment, std::shared_ptr<platform::Defaults> defaults)
    : environment_(std::move(environment)),
      defaults_(std::move(defaults)),
      alive_(std::make_shared<SettingsWindow*>(this)) {}

SettingsWindow::~SettingsWindow() { destroyWindow(); }

void SettingsWindow::open() {
    QWidget* found = window();
    if (!found) {
        if (!environment_.coordinator || !environment_.settings || !environment_.permissions || !environment_.shell) {
            Log::core().error("The settings window cannot open because the program has not handed it its services.");
            return;
        }
        found = new Window(*this, environment_, lastTab_);
        // Configured before it first shows, so it opens where it was left.
        keepConfigured(found);
    }
    if (found->isMinimized()) found->setWindowState(found->windowState() & ~Qt::WindowMinimized);
    found->show();
}

void SettingsWindow::raise(int attemptsRemaining) {
    if (QWidget* found = window()) {
        keepConfigured(found);
        environment_.shell->delegate.updateActivationPolicy();
        environment_.shell->presenter.bringForward(*found);
        return;
    }
    if (attemptsRemaining < 1) return;
    platform::mainQueue().async([alive = std::weak_ptr<SettingsWindow*>(alive_), attemptsRemaining] {
        if (auto owner = alive.lock()) (*owner)->raise(attemptsRemaining - 1);
    });
}

QWidget* SettingsWindow::window() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(identifier)) return widget;
    return nullptr;
}

void SettingsWindow::selectTab(const QString& title) {
    QWidget* found = window();
    if (!found) return;
    // Our widgets carry no meta-object of their own, so the view is found by its name.
    auto* view = static_cast<SettingsView*>(found->findChild<QTabWidget*>("settings-view"));
    if (!view) return;
    const int index = view->indexOfTab(title);
    if (index < 0) return;
    view->setCurrentIndex(index);
    // The clipboard's history, opened for the user, starts in its search field, so typing then
    // Enter picks an entry.
    if (auto* clipboard = dynamic_cast<ClipboardSettingsPane*>(
            view->widget(index)->findChild<QWidget*>(QStringLiteral("clipboardSettingsPane"))))
        clipboard->focusSearch();
}

void SettingsWindow::showUpdates() {
    selectTab(QStringLiteral("General"));
    if (QWidget* found = window())
        if (auto* general = dynamic_cast<GeneralPane*>(found->findChild<QWidget*>(QStringLiteral("general-pane"))))
            general->setCategory(GeneralCategory::system);
}

void SettingsWindow::destroyWindow() {
    while (QWidget* found = window()) delete found;
}

void SettingsWindow::releaseWhenClosed() {
    if (release_) release_->cancel();
    release_ = platform::mainQueue().asyncAfter(closedWindowLifetime, [alive = std::weak_ptr<SettingsWindow*>(alive_)] {
        if (auto owner = alive.lock()) (*owner)->releaseIfClosed();
    });
}

void SettingsWindow::releaseIfClosed() {
    release_.reset();
    QWidget* found = window();
    if (!found || found->isVisible()) return;
    if (auto* view = found->findChild<QTabWidget*>("settings-view")) lastTab_ = view->currentIndex();
    destroyWindow();
    dropDrawingCaches();
    // The allocator keeps what the panes freed, and the visit mapped again the code it ran, which
    // the start's release had let go. Given back a moment later, once what the window deferred
    // is freed too; walking the heap and /proc is work off the main thread.
    platform::mainQueue().asyncAfter(giveBackAfter, [] {
        platform::GlobalQueue::shared(platform::Qos::utility).async([] {
            platform::giveBackFreeMemory();
            platform::releaseReadOnlyFilePages();
        });
    });
}

}  // namespace pellory
