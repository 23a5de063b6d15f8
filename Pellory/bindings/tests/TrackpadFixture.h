#pragma once
// The trackpad views over a launched coordinator on the simulated desktop: hands played on the
// sim trackpad reach the engines, and bound gestures move the fixture's window.
#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>
#include <numbers>

#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/tests/LaunchFixture.h"
#include "PlatformKit/multitouch/TouchScript.h"

namespace pellory::trackpadtests {

class TrackpadTest : public pellory::testing::LaunchFixture {
protected:
    TrackpadTest() {
        launch();
        environment = environmentOf(coordinator);
    }
    ~TrackpadTest() override {
        main.runUntilIdle();
        environment = {};
    }

    void play(const platform::TouchScript& script) {
        sim.multitouch().play(script);
        settle();
    }

    template <class T = QWidget>
    T* find(const QWidget* root, const char* name) {
        auto* widget = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }

    ViewEnvironment environment;
};

// `fingers` around the pad's middle moving apart: a spread.
inline platform::TouchScript spread(int fingers) {
    platform::TouchScript script;
    for (int i = 0; i < fingers; ++i) {
        const double angle = 2 * std::numbers::pi * i / fingers;
        const auto at = [&](double time, double radius) {
            return platform::Waypoint{time, 0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)};
        };
        script.finger(i + 1, {at(0, 0.12), at(0.05, 0.12), at(0.15, 0.2)});
    }
    return script;
}

}  // namespace pellory::trackpadtests
