// Keeping the screen lit: the desktop's ScreenSaver service on a private bus, else the private X
// server's own screen saver; and a display-on assertion of the logind backend holding it.
#include <xcb/res.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/power/LogindPower.h"
#include "PlatformKitLinux/power/ScreenSaverInhibitor.h"
#include "PlatformKitLinux/tests/FakeLogind.h"
#include "PlatformKitLinux/tests/FakeScreenSaver.h"
#include "PlatformKitLinux/tests/X11ServerTest.h"

namespace pellory::platform {
namespace {

using testing::FakeLogind;
using testing::FakeScreenSaver;
using testing::PrivateBus;
using ScreenSaverKind = ScreenSaverInhibitor::Outcome::Kind;
using ScreenSaverCall = FakeScreenSaver::Call;

// A bus address where nothing listens.
std::string unreachableSessionBus(const testing::TemporaryHome& home) {
    return "unix:path=" + (home.path() / "no-bus").string();
}

TEST(ScreenSaverInhibitor, TheDesktopsScreenSaverIsInhibitedWhileHeldAndGivenItsCookieBack) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << PrivateBus::unavailable;
    FakeScreenSaver desktop(bus->address());
    ASSERT_TRUE(desktop.ready());
    // No X server to fall back on: only the desktop can keep the screen lit here.
    ScreenSaverInhibitor inhibitor(bus->address(), std::string(":-1"));

    std::optional<ScreenSaverInhibitor::Outcome> outcome;
    auto hold = inhibitor.hold("Pellory", "Indefinitely", [&](const auto& said) { outcome = said; });
    inhibitor.waitUntilIdle();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, ScreenSaverKind::screenSaverService) << outcome->failure;
    ASSERT_EQ(desktop.calls().size(), 1U);
    const std::uint32_t cookie = desktop.calls()[0].cookie;
    EXPECT_EQ(desktop.calls()[0], (ScreenSaverCall{"Inhibit", "Pellory", "Indefinitely", cookie}));

    hold.reset();
    inhibitor.waitUntilIdle();
    EXPECT_EQ(desktop.calls(), (std::vector<ScreenSaverCall>{{"Inhibit", "Pellory", "Indefinitely", cookie},
                                                             {"UnInhibit", "", "", cookie}}));
}

TEST(ScreenSaverInhibitor, WithNeitherADesktopNorAnXServerTheFailureSaysWhyTheScreenMayTurnOff) {
    testing::TemporaryHome home;
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << PrivateBus::unavailable;
    struct Case {
        std::string address;
        std::string saysAboutTheDesktop;
    };
    const std::vector<Case> cases{
        {bus->address(), "no desktop answers org.freedesktop.ScreenSaver on the session bus"},
        {unreachableSessionBus(home), "the session bus could not be reached"},
    };
    for (const auto& [address, saysAboutTheDesktop] : cases) {
        ScreenSaverInhibitor inhibitor(address, std::string(":-1"));
        std::optional<ScreenSaverInhibitor::Outcome> outcome;
        auto hold = inhibitor.hold("Pellory", "Indefinitely", [&](const auto& said) { outcome = said; });
        inhibitor.waitUntilIdle();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, ScreenSaverKind::failed);
        EXPECT_TRUE(outcome->failure.starts_with("The screen may still turn off: " + saysAboutTheDesktop))
            << outcome->failure;
        EXPECT_NE(outcome->failure.find("no X server could be reached"), std::string::npos) << outcome->failure;
        EXPECT_TRUE(outcome->failure.ends_with(".")) << outcome->failure;
    }
}

class ScreenSaverInhibitorX11 : public testing::X11ServerTest {
protected:
    // How many clients of the server hold its screen saver suspended (X-Resource lists each
    // suspension as a resource of its client).
    int suspendingClients() {
        const xcb_atom_t suspension = connection_->atom("SaverSuspend");
        auto clients = connection_->reply(xcb_res_query_clients(connection_->raw()), &xcb_res_query_clients_reply,
                                          std::chrono::seconds(5));
        if (!clients) {
            ADD_FAILURE() << "The X server did not list its clients.";
            return -1;
        }
        int suspending = 0;
        auto each = xcb_res_query_clients_clients_iterator(clients->get());
        for (; each.rem > 0; xcb_res_client_next(&each)) {
            const std::uint32_t base = each.data->resource_base;
            auto resources = connection_->reply(xcb_res_query_client_resources(connection_->raw(), base),
                                                &xcb_res_query_client_resources_reply, std::chrono::seconds(5));
            if (!resources) continue;  // gone in between
            auto type = xcb_res_query_client_resources_types_iterator(resources->get());
            for (; type.rem > 0; xcb_res_type_next(&type))
                if (type.data->resource_type == suspension && type.data->count > 0) ++suspending;
        }
        return suspending;
    }
};

TEST_F(ScreenSaverInhibitorX11, WithoutADesktopTheXServersScreenSaverIsSuspendedWhileHeldAndResumedAfter) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << PrivateBus::unavailable;
    ScreenSaverInhibitor inhibitor(bus->address(), session_->display());
    ASSERT_EQ(suspendingClients(), 0);

    std::optional<ScreenSaverInhibitor::Outcome> outcome;
    auto hold = inhibitor.hold("Pellory", "Indefinitely", [&](const auto& said) { outcome = said; });
    inhibitor.waitUntilIdle();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, ScreenSaverKind::xServer) << outcome->failure;
    EXPECT_EQ(suspendingClients(), 1);

    hold.reset();
    inhibitor.waitUntilIdle();
    EXPECT_EQ(suspendingClients(), 0);
}

TEST(LogindPowerScreenSaver, OnlyAnAssertionThatKeepsTheDisplayOnHoldsTheScreenSaverOff) {
    auto bus = PrivateBus::start();
    if (!bus) GTEST_SKIP() << PrivateBus::unavailable;
    FakeLogind logind(bus->address());
    ASSERT_TRUE(logind.ready());
    logind.runInBackground();
    FakeScreenSaver desktop(bus->address());
    ASSERT_TRUE(desktop.ready());
    auto inhibitor = std::make_shared<ScreenSaverInhibitor>(bus->address(), std::string(":-1"));
    LogindPower power(bus->address(), std::filesystem::path(PELLORY_SOURCE_DIR) / "missing", inhibitor);

    // Taken off the main thread, as keep awake takes them.
    const auto take = [&](PowerAssertionType type, const char* name) {
        return std::async(std::launch::async, [&power, type, name] { return power.takeAssertion(type, name); }).get();
    };
    auto systemOnly = take(PowerAssertionType::preventUserIdleSystemSleep, "Pellory: Indefinitely");
    ASSERT_TRUE(systemOnly.has_value()) << systemOnly.error().description();
    inhibitor->waitUntilIdle();
    EXPECT_TRUE(desktop.calls().empty());
    systemOnly->reset();

    auto display = take(PowerAssertionType::preventUserIdleDisplaySleep, "Pellory: Until 14:05");
    ASSERT_TRUE(display.has_value()) << display.error().description();
    inhibitor->waitUntilIdle();
    ASSERT_EQ(desktop.calls().size(), 1U);
    const std::uint32_t cookie = desktop.calls()[0].cookie;
    EXPECT_EQ(desktop.calls()[0], (ScreenSaverCall{"Inhibit", "Pellory", "Until 14:05", cookie}));

    display->reset();
    inhibitor->waitUntilIdle();
    ASSERT_EQ(desktop.calls().size(), 2U);
    EXPECT_EQ(desktop.calls()[1], (ScreenSaverCall{"UnInhibit", "", "", cookie}));
}

}  // namespace
}  // namespace pellory::platform
