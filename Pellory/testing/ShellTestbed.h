#pragma once
// The simulated desktop every shell test stands on: a manual main loop, the sim backends, a
// captured unified log, a temporary HOME with its diagnostic log, the shell's own objects,
// coordinators built over them, and their permission readings held until the test lets them go.
#include <filesystem>
#include <memory>
#include <string>

#include "CoreKit/input/EventTap.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/system/PermissionsMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/app/Shell.h"
#include "Pellory/app/ViewEnvironment.h"
#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/GlobalQueue.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/testing/CapturingLogSink.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::testing {

struct ShellTestbed {
    static constexpr const char* defaultsDomain = "com.veskor.pellory.tests";

    // What a coordinator or a view left on a queue or the shared pool (its vault's first keychain
    // read, a view's reading of the log) finishes while the sim backends and the log still exist.
    ~ShellTestbed() {
        platform::testing::waitForAllWork();
        platform::GlobalQueue::shared(platform::Qos::userInitiated).waitUntilIdle();
    }

    // Null defaults: a store of the tests' own domain.
    std::shared_ptr<AppCoordinator> makeCoordinator(std::shared_ptr<platform::Defaults> defaults = nullptr) {
        if (!defaults) defaults = std::make_shared<platform::Defaults>(defaultsDomain);
        return AppCoordinator::create({std::move(defaults), diagnostics, shell.toast, mappingsFile, "6.1"});
    }
    // One whose local servers are those `control` lists, over a machine of fixture files.
    std::shared_ptr<AppCoordinator> makeCoordinator(ProcessControl control, SystemSources sources) {
        return AppCoordinator::create({.defaults = std::make_shared<platform::Defaults>(defaultsDomain),
                                       .diagnostics = diagnostics,
                                       .toast = shell.toast,
                                       .mappingsFile = mappingsFile,
                                       .systemVersion = "6.1",
                                       .processControl = std::move(control),
                                       .systemSources = std::move(sources)});
    }
    ViewEnvironment environmentOf(const std::shared_ptr<AppCoordinator>& coordinator) {
        return ViewEnvironment::of(coordinator, shell);
    }
    std::string notes() {
        diagnostics.flush();
        return diagnostics.contents();
    }
    void withholdPermission() {
        sim.events().setPermissionGranted(false);
        sim.permissions().setAccessibilityTrusted(false);
    }
    void grantPermission() {
        sim.events().setPermissionGranted(true);
        sim.permissions().setAccessibilityTrusted(true);
    }

    // Lets the permission readings asked so far run, and applies them and what they ask in turn.
    void readPermissions() {
        while (permissionReads.runAll() + main.runUntilIdle() > 0) {}
    }
    // Answers from the workers (keep awake asks logind on its own queue) come back through the main queue.
    // Until nothing is left: an answer may queue more work (a superseded take queues its release).
    void settleWorkers() {
        do {
            permissionReads.runAll();
            platform::testing::waitForAllWork();
            EventTap::waitForStarts();
        } while (main.runUntilIdle() > 0 || permissionReads.pending() > 0);
    }
    // The engines' taps are made on their own threads: their answers are applied.
    void answerTapStarts() {
        EventTap::waitForStarts();
        main.runUntilIdle();
    }

    platform::ManualMainLoop main;
    platform::testing::SimPlatform sim;
    platform::testing::CapturedLog log;
    platform::testing::TemporaryHome home;
    DiagnosticLog diagnostics{home.path() / "support"};
    std::filesystem::path mappingsFile = home.path() / "support" / "mappings.json";
    Shell shell{diagnostics};
    // The coordinators' permission readings wait for the test (readPermissions), so no state
    // flips while a test looks.
    platform::testing::ManualWork permissionReads{{std::string(PermissionsMonitor::queueLabel)}};
};

}  // namespace pellory::testing
