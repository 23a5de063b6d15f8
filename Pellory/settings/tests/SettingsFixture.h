#pragma once
// A coordinator over the sim platform, a temporary HOME and the settings window's own log and
// preferences, for every settings test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/settings/AppSettings.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/ViewEnvironment.h"
#include "Pellory/settings/SettingsWindow.h"
#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/ui/style/AppearanceController.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::settingstests {

class SettingsTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    SettingsTest() {
        coordinator = makeCoordinator(defaults);
        // Everything the coordinator started (the vault's first keychain read, files, probes) has
        // answered before the test counts what the main queue runs; on a loaded machine a late
        // answer would otherwise be counted as the test's own turn.
        // Its first reading of the permissions too, which waits for the test.
        do {
            permissionReads.runAll();
            platform::testing::waitForAllWork();
        } while (main.runUntilIdle() > 0);
        environment = environmentOf(coordinator);
        settingsWindow = std::make_unique<SettingsWindow>(environment, defaults);
    }
    ~SettingsTest() override {
        settingsWindow.reset();
        shell.appearance.apply(AppAppearance::system);
        main.runUntilIdle();
        environment = {};
        coordinator.reset();
    }

    std::size_t count(const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
        return found;
    }
    template <class T = QWidget>
    T* find(const QWidget* root, const char* name) {
        auto* widget = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }

    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::Defaults>(defaultsDomain);
    std::shared_ptr<AppCoordinator> coordinator;
    ViewEnvironment environment;
    std::unique_ptr<SettingsWindow> settingsWindow;
};

}  // namespace pellory::settingstests
