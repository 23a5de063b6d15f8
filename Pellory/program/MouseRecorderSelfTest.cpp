#include "Pellory/program/MouseRecorderSelfTest.h"

#include <fmt/format.h>

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "CoreKit/bindings/Mapping.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "MouseGestureKit/MouseGestureEngine.h"
#include "Pellory/controls/StrokePad.h"
#include "PlatformKit/events/EventTaps.h"
#include "PlatformKit/foundation/Environment.h"
#include "PlatformKit/foundation/UUID.h"

namespace pellory::Diagnostics {
namespace {

constexpr const char* category = "selftest";

// The probe's window must draw and take the posted events while time passes.
void pump(double seconds) {
    if (seconds <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

// A loaded machine may need longer than the usual pause: waits on in short steps while `pending`
// holds, for at most `bound` seconds more.
void pumpWhile(const std::function<bool()>& pending, double bound) {
    for (double waited = 0; waited < bound && pending(); waited += 0.05) pump(0.05);
}

// One right-button drag between two points of pointer space (y down from the primary screen's
// top left), about half a second long. Events that cannot be posted are skipped.
void postRightDrag(platform::Point from, platform::Point to) {
    auto events = platform::events();
    const auto post = [&](platform::EventType type, platform::Point at) {
        if (events->canPostEvents()) events->post(platform::Event{.type = type, .location = at});
    };
    post(platform::EventTypes::rightMouseDown, from);
    pump(0.05);
    for (int i = 1; i <= 20; ++i) {
        post(platform::EventTypes::rightMouseDragged,
             {from.x + (to.x - from.x) * i / 20.0, from.y + (to.y - from.y) * i / 20.0});
        pump(0.02);
    }
    post(platform::EventTypes::rightMouseUp, to);
}

}  // namespace

void HeardStroke::heard(const std::vector<GestureDirection>& strokes, bool drew) {
    std::lock_guard lock(lock_);
    state_.strokes = strokes;
    state_.drew = drew;
    ++state_.attempts;
}

void HeardStroke::reset() {
    std::lock_guard lock(lock_);
    state_ = {};
}

HeardStroke::Snapshot HeardStroke::snapshot() const {
    std::lock_guard lock(lock_);
    return state_;
}

std::string describe(const HeardStroke::Snapshot& snapshot) {
    if (snapshot.attempts < 1) return "nothing at all";
    std::string shape;
    for (auto direction : snapshot.strokes) shape += arrow(direction);
    if (shape.empty()) shape = "no shape";
    return fmt::format("{} ({} release{}, drew={})", shape, snapshot.attempts, snapshot.attempts == 1 ? "" : "s",
                       snapshot.drew ? "true" : "false");
}

int runMouseRecorderSelfTest(Report& report, DiagnosticLog& log) {
    const auto say = [&](const std::string& text = {}) {
        report.line(text);
        log.note(category, text);
    };

    // Without a desktop the window is drawn offscreen; the tap then reports why it cannot start.
    ProbeQtArguments arguments(!platform::hasEnvironmentVariable("QT_QPA_PLATFORM") &&
                               !platform::hasEnvironmentVariable("DISPLAY") &&
                               !platform::hasEnvironmentVariable("WAYLAND_DISPLAY"));
    std::unique_ptr<QApplication> application;
    if (QApplication::instance() == nullptr)
        application = std::make_unique<QApplication>(arguments.count(), arguments.values());

    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setWindowTitle(QStringLiteral("Mouse recorder self-test"));
    window.setFixedSize(480, 260);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pad = new StrokePad(&window);
    layout->addWidget(pad);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    window.show();
    window.raise();
    window.activateWindow();
    pump(0.8);
    pumpWhile([&] { return !window.windowHandle() || !window.windowHandle()->isExposed(); }, 5);

    HeardStroke heard;
    pad->onFinish = [&heard](const std::vector<GestureDirection>& strokes, bool drew) { heard.heard(strokes, drew); };

    auto engine = MouseGestureEngine::create();
    engine->onNote = [&](const std::string& note) { say("    engine: " + note); };
    const Mapping binding{.id = platform::UUID::random(),
                          .name = "selftest",
                          .trigger = MouseGestureSpec{{GestureDirection::left}},
                          .action = ActionSpec::toggleAwake(),
                          .isEnabled = true,
                          .scope = std::nullopt};
    engine->update({binding});
    pump(0.8);

    say("Mouse recorder self-test");
    say(rule());
    say(std::string("tap running: ") + (engine->isRunning() ? "true" : "false"));
    if (!engine->isRunning()) {
        say("✗ the tap never started, so this proves nothing about routing.");
        say("  Start an X11 session, quit any other copy, and run it again.");
        return 1;
    }

    // 240 points to the right through the middle of the pad, in pointer space.
    const QPoint middle = pad->mapToGlobal(pad->rect().center());
    const QPoint origin =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().topLeft() : QPoint(0, 0);
    const platform::Point centre{double(middle.x() - origin.x()), double(middle.y() - origin.y())};
    const platform::Point from{centre.x - 120, centre.y};
    const platform::Point to{centre.x + 120, centre.y};

    const auto phase = [&](bool suspended) {
        engine->setSuspended(suspended);
        heard.reset();
        pad->clear();
        postRightDrag(from, to);
        pump(1.2);
        pumpWhile([&] { return heard.snapshot().attempts == 0; }, 3);
        return heard.snapshot();
    };
    const auto standingDown = phase(true);
    const auto watching = phase(false);
    engine->stop();
    window.hide();

    say();
    say("standing down — pad heard: " + describe(standingDown));
    say("watching      — pad heard: " + describe(watching));
    say();

    const bool readWhileStandingDown = standingDown.strokes == std::vector{GestureDirection::right};
    if (readWhileStandingDown && watching.strokes.empty()) {
        say("✓ Standing down, the pad reads the drag. Watching, the tap takes it");
        say("  first — which is what made a second gesture impossible to add.");
        return 0;
    }
    if (!readWhileStandingDown) {
        say("✗ Standing down, the pad did NOT read the drag. Expected [right].");
        say("  Either the suspension is not reaching the tap, or something");
        say("  else in the session is swallowing right-button events.");
    }
    if (!watching.strokes.empty()) {
        say("✗ Watching, the pad still read " + describe(watching) + " — the tap is");
        say("  not holding the press, so this build cannot reproduce the bug");
        say("  and the result above proves less than it appears to.");
    }
    return 1;
}

}  // namespace pellory::Diagnostics
