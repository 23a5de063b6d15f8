#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MonitorKit/MemoryHogs.h"
#include "Pellory/monitors/MonitorsModel.h"

namespace pellory {
namespace {

using Tint = UsageRow::Tint;
using Severity = UsageRow::Severity;

TEST(MonitorGroups, ComeInOrderWithTheirLabelsAndRawValues) {
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto group : allMonitorGroups) {
        seen.emplace_back(rawValue(group), label(group));
        EXPECT_EQ(monitorGroupNamed(rawValue(group)), group);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"system", "System Monitor"}, {"developer", "Developer Tools"}, {"network", "Network Tools"}}));
    for (const char* other : {"", "System", "systems", "tools"}) EXPECT_EQ(monitorGroupNamed(other), std::nullopt);
}

TEST(UsageRows, TintFollowsWhatIsBadAndThePercentageIsTheFractionItself) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double fraction;
        Severity severity;
        Tint tint;
        std::string percentage;
    } cases[] = {
        {0.74, Severity::higherIsWorse, Tint::accent, "74%"},
        {0.75, Severity::higherIsWorse, Tint::orange, "75%"},
        {0.8999, Severity::higherIsWorse, Tint::orange, "90%"},
        {0.90, Severity::higherIsWorse, Tint::red, "90%"},
        // A battery: the emptier, the worse; the percentage still reads the charge.
        {0.10, Severity::higherIsBetter, Tint::red, "10%"},
        {0.11, Severity::higherIsBetter, Tint::orange, "11%"},
        {0.25, Severity::higherIsBetter, Tint::orange, "25%"},
        {0.26, Severity::higherIsBetter, Tint::accent, "26%"},
        {0.80, Severity::higherIsBetter, Tint::accent, "80%"},
        {0.99, Severity::neutral, Tint::accent, "99%"},
    };
    for (const auto& c : cases) {
        const UsageRow row{"Row", "", "", c.fraction, c.severity};
        EXPECT_EQ(row.tint(), c.tint) << c.fraction;
        EXPECT_EQ(row.percentage(), c.percentage) << c.fraction;
    }
    EXPECT_EQ((UsageRow{"Row", "", "", nan, Severity::higherIsWorse}).tint(), Tint::red);
    EXPECT_EQ((UsageRow{"Row", "", "", nan, Severity::higherIsBetter}).tint(), Tint::red);
}

TEST(UsageRows, MemoryAndDiskReadReadingUntilTheFirstSample) {
    EXPECT_EQ(memorySection(std::nullopt), (UsageSection{.placeholder = "Reading\u2026"}));
    EXPECT_EQ(diskSection(std::nullopt), (UsageSection{.placeholder = "Reading\u2026"}));

    MemorySnapshot memory{.total = 16'000'000'000,
                          .used = 12'000'000'000,
                          .available = 4'000'000'000,
                          .app = 9'000'000'000,
                          .wired = 2'000'000'000,
                          .compressed = 1'000'000'000};
    const auto shown = memorySection(memory);
    ASSERT_TRUE(shown.row);
    EXPECT_EQ(*shown.row,
              (UsageRow{"Memory", "12.0 GB used", "4.0 GB available of 16.0 GB", 0.75, Severity::higherIsWorse}));
    EXPECT_EQ(shown.values, (std::vector<LabelledValue>{
                                {"App memory", "9.0 GB"}, {"Kernel", "2.0 GB"}, {"Compressed swap", "1.0 GB"}}));
    EXPECT_EQ(shown.note, std::string(UsageTexts::memoryNote));
    EXPECT_EQ(shown.row->tint(), Tint::orange);

    const auto disk = diskSection(DiskSnapshot(500'000'000'000, 125'000'000'000));
    ASSERT_TRUE(disk.row);
    EXPECT_EQ(*disk.row,
              (UsageRow{"Home volume", "375 GB used", "125 GB available of 500 GB", 0.75, Severity::higherIsWorse}));
    EXPECT_TRUE(disk.values.empty());
}

TEST(UsageRows, PowerShowsOnlyWhatIsPresentAndAlwaysTheThermalState) {
    EXPECT_EQ(powerSection(std::nullopt), (UsageSection{.placeholder = "This computer has no battery."}));

    PowerSnapshot charging{.batteryCelsius = 31.2,
                           .watts = 0.0,
                           .adapterWatts = 65,
                           .isCharging = true,
                           .isPluggedIn = true,
                           .chargePercent = 80,
                           .thermalState = ThermalState::fair};
    const auto shown = powerSection(charging);
    ASSERT_TRUE(shown.row);
    EXPECT_EQ(shown.row->title, "Battery");
    EXPECT_EQ(shown.row->detailLabel, "Plugged in");
    EXPECT_EQ(shown.row->percentage(), "80%");
    EXPECT_EQ(shown.row->severity, Severity::higherIsBetter);
    // 0.0 W while charging still reads as charging at 0.0 W.
    EXPECT_EQ(shown.values, (std::vector<LabelledValue>{{"Charging at", "0.0 W"},
                                                        {"Adapter", "65 W"},
                                                        {"Battery temperature", "31 \u00B0C"},
                                                        {"Running", "warm"}}));
    EXPECT_EQ(shown.note, std::string(UsageTexts::powerNote));

    // No charge level: no bar, but the rest is still there.
    PowerSnapshot noLevel{.watts = -6.14, .thermalState = ThermalState::unknown};
    const auto partial = powerSection(noLevel);
    EXPECT_EQ(partial.row, std::nullopt);
    EXPECT_EQ(partial.values, (std::vector<LabelledValue>{{"Drawing", "6.1 W"}, {"Running", "unknown"}}));
    EXPECT_TRUE(partial.note);
}

MemoryHog hog(std::int32_t pid, std::string name, std::uint64_t footprint, bool quittable = true) {
    return {pid, std::move(name), footprint, quittable};
}

TEST(MemoryRows, OnlyOrdinaryDesktopAppsOtherThanThisOneAndTheWindowManagerOfferQuit) {
    const std::vector<MemoryHog> hogs{hog(10, "firefox-bin", 900), hog(20, "gnome-shell", 800, false),
                                      hog(30, "pellory", 700),     hog(40, "node", 600),
                                      hog(50, "code", 500),        hog(60, "some-wm", 400)};
    const std::vector<platform::RunningApplication> apps{
        {.processIdentifier = 10, .bundleIdentifier = "org.mozilla.firefox", .localizedName = "Firefox"},
        {.processIdentifier = 20, .bundleIdentifier = "org.gnome.Shell", .localizedName = "GNOME Shell"},
        {.processIdentifier = 30, .bundleIdentifier = "com.veskor.pellory", .localizedName = "Pellory"},
        {.processIdentifier = 50, .bundleIdentifier = "code", .localizedName = ""},
        {.processIdentifier = 60, .bundleIdentifier = "some-wm", .localizedName = "Some WM"},
    };
    EXPECT_EQ(memoryRows(hogs, apps, 30, 60), (std::vector<MemoryRow>{
                                                  {10, "Firefox", 900, true},
                                                  {20, "GNOME Shell", 800, false},
                                                  {30, "Pellory", 700, false},
                                                  {40, "node", 600, false},
                                                  {50, "code", 500, true},
                                                  {60, "Some WM", 400, false},
                                              }));
    EXPECT_TRUE(memoryRows(hogs, apps, 30).back().canQuit) << "a window manager the desktop did not name";
}

TEST(MemoryRows, PressureAndSwapTexts) {
    EXPECT_EQ(pressureLook(MemoryPressure::normal),
              (PressureLook{"Normal", "checkmark.circle.fill", PressureLook::Colour::green}));
    EXPECT_EQ(pressureLook(MemoryPressure::warning),
              (PressureLook{"Under pressure", "exclamationmark.triangle.fill", PressureLook::Colour::orange}));
    EXPECT_EQ(pressureLook(MemoryPressure::critical),
              (PressureLook{"Critical", "exclamationmark.octagon.fill", PressureLook::Colour::red}));
    // Without the kernel's figures there is no reading, and nothing good or bad is said.
    EXPECT_EQ(pressureLook(std::nullopt),
              (PressureLook{"Unknown", "questionmark.circle", PressureLook::Colour::secondary}));
    EXPECT_EQ(pressureDetail(std::nullopt), MemoryPressureInfo::unreadable);
    EXPECT_EQ(pressureDetail(MemoryPressure::warning), MemoryPressureInfo::detail(MemoryPressure::warning));
    EXPECT_EQ(swapLine(std::nullopt), std::nullopt);
    EXPECT_EQ(swapLine(SwapUsage{0, 0}), std::nullopt);
    EXPECT_EQ(swapLine(SwapUsage{2'100'000'000, 1'200'000'000}), "1.2 GB of 2.1 GB");
}

LocalServer server(std::int32_t pid, std::string name, std::vector<std::uint16_t> ports, std::string path,
                   double startedAt = 1000) {
    LocalServer s;
    s.pid = pid;
    s.name = std::move(name);
    s.ports = std::move(ports);
    s.executablePath = std::move(path);
    s.startedAt = startedAt;
    s.parentPID = 700;
    return s;
}

TEST(LocalServerRows, FactsSayKindPortsAgePidAndTheAppItBelongsTo) {
    const double now = 1'000'090;
    // The application is the desktop entry's name for the program.
    auto inApplication = [](LocalServer server, std::string application) {
        server.application = std::move(application);
        return server;
    };
    const struct {
        LocalServer server;
        std::string facts;
    } cases[] = {
        {server(4312, "node", {3000, 3001}, "/home/me/.nvm/bin/node", now - 90),
         "Node.js \u00B7 ports 3000, 3001 \u00B7 running 1m \u00B7 pid 4312"},
        {inApplication(server(77, "worker", {8080}, "/opt/studio/bin/worker", now - 45), "Studio"),
         "Web app \u00B7 port 8080 \u00B7 running 45s \u00B7 pid 77 \u00B7 part of Studio"},
        {inApplication(server(78, "Docker", {2375}, "/opt/docker/bin/Docker", now - 7500), "Docker"),
         "Docker \u00B7 port 2375 \u00B7 running 2h 5m \u00B7 pid 78"},
        {server(79, "worker", {8080}, "/opt/Studio.app/bin/worker", now - 45),
         "Web app \u00B7 port 8080 \u00B7 running 45s \u00B7 pid 79"},
    };
    for (const auto& c : cases) EXPECT_EQ(serverFacts(c.server, now), c.facts) << c.server.name;
}

TEST(LocalServerRows, SystemServicesAreListedOnlyOnRequestAndForceSaysWhoRestartsIt) {
    auto own = server(1, "node", {3000}, "/home/me/bin/node");
    auto service = server(2, "kdeconnectd", {1716}, "/usr/lib/kdeconnectd");
    service.isPackaged = true;
    service.isServiceManaged = true;
    const std::vector<LocalServer> all{own, service};
    EXPECT_EQ(visibleServers(all, false), std::vector<LocalServer>{own});
    EXPECT_EQ(visibleServers(all, true), all);
    EXPECT_EQ(visibleServers({service}, false), std::vector<LocalServer>{});
    EXPECT_EQ(emptyServersText(false), "No local servers running.");
    EXPECT_EQ(emptyServersText(true), "Nothing is listening on a port.");

    EXPECT_EQ(forceTitle(own), "Force node to stop?");
    const std::string shortText =
        "This ends the process immediately. Anything it has not written to disk is lost, and a build tool ended this "
        "way can leave a lock file behind that makes the next run fail.";
    EXPECT_EQ(forceMessage(own), shortText);
    auto managed = own;
    managed.isServiceManaged = true;
    EXPECT_EQ(forceMessage(managed),
              shortText + " The system started this one, so expect the port to be busy again a second later.");
    auto inApp = managed;
    inApp.application = "Studio";
    EXPECT_EQ(forceMessage(inApp), shortText);
}

TEST(ServeFolder, PortEditsFolderLabelsAndTheExplanation) {
    const struct {
        const char* typed;
        int stored;
    } edits[] = {
        {"80a80", 8080},       {"123456", 12345},       {"", 0}, {"abc", 0}, {"70000", 70000},
        {"8000", 8000},        {"\xD9\xA1\xD9\xA2", 0},  // Arabic-Indic digits are number characters that do not parse
        {"12\xEF\xBC\x93", 0},                           // a full-width 3 among the first five
    };
    for (const auto& e : edits) EXPECT_EQ(portFromEdit(e.typed), e.stored) << e.typed;
    EXPECT_EQ(portRefusal(8080, 8000), std::nullopt);
    EXPECT_EQ(portRefusal(65535, 8000), std::nullopt);
    EXPECT_EQ(portRefusal(0, 8000), "0 is not a usable port, so 8000 is kept.");
    EXPECT_EQ(portRefusal(70000, 8080), "70000 is not a usable port, so 8080 is kept.");
    EXPECT_EQ(clampedPort(70000), 65535);
    EXPECT_EQ(clampedPort(-5), 0);
    EXPECT_EQ(clampedPort(8080), 8080);

    EXPECT_EQ(folderLabel(""), "None chosen");
    EXPECT_EQ(folderLabel("/home/me/Sites/blog"), "blog");
    EXPECT_EQ(folderLabel("/home/me/Sites/blog/"), "blog");
    EXPECT_EQ(folderLabel("/"), "/");
    EXPECT_EQ(requestCountText(1), "1 requests");

    const std::string local = serveExplanation(false);
    EXPECT_NE(local.find("loopback addresses only (127.0.0.1 and ::1)"), std::string::npos);
    EXPECT_NE(local.find("never shares the folder"), std::string::npos);
    const std::string shared = serveExplanation(true);
    EXPECT_NE(shared.find("shares the folder with that network"), std::string::npos);
    EXPECT_EQ(shared.find("loopback addresses only (127.0.0.1 and ::1)"), std::string::npos);
    for (const auto& text : {local, shared}) EXPECT_TRUE(text.ends_with(" Hidden files in the folder are served too."));
}

}  // namespace
}  // namespace pellory
