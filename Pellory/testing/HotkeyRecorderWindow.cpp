// A window with the settings' shortcut recorder alone, for the tests that type into it through a
// real display server. Prints "ready <x> <y>" (the record button's centre on the screen) once the
// window is active, "recording" and "stopped" as recording starts and ends, and "recorded <name>
// <virtual key code> <modifiers>" for each combination the field stores. Keys are named by the
// US layout.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <optional>
#include <string>

#include "CoreKit/bindings/HotkeySpec.h"
#include "HotkeyEngine/HotkeyRecorder.h"
#include "Pellory/controls/Binding.h"
#include "Pellory/controls/HotkeyRecorderField.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/testing/SimPlatform.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    pellory::platform::ManualMainLoop main;
    pellory::platform::testing::SimPlatform sim;
    pellory::HotkeyRecording recording;
    std::optional<pellory::HotkeySpec> spec;
    const pellory::platform::ScopedConnection told =
        recording.changed.connect([&] { say(recording.isAnyRecording() ? "recording" : "stopped"); });

    QWidget window;
    window.setWindowTitle(QStringLiteral("Shortcut recorder test"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new pellory::HotkeyRecorderField({[&] { return spec; },
                                                    [&](const std::optional<pellory::HotkeySpec>& value) {
                                                        spec = value;
                                                        if (value)
                                                            say("recorded " + value->displayString() + " " +
                                                                std::to_string(value->keyCode) + " " +
                                                                std::to_string(value->modifiers.rawValue));
                                                    }},
                                                   pellory::HotkeyPurpose::trigger, recording, &window);
    layout->addWidget(field);
    window.resize(360, 120);
    window.show();
    window.activateWindow();

    // Readiness is checked on the event loop, so the window's activation has been handled.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.isActiveWindow()) {
            window.activateWindow();
            return;
        }
        poll.stop();
        const auto* button = field->findChild<QPushButton*>(QStringLiteral("recordButton"));
        const QPoint centre = button->mapToGlobal(button->rect().center());
        say("ready " + std::to_string(centre.x()) + " " + std::to_string(centre.y()));
    });
    poll.start(20);
    return application.exec();
}
