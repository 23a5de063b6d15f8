#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "AwakeKit/LidJournal.h"
#include "AwakeKit/LidVerdict.h"
#include "AwakeKit/LidWatcher.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/foundation/Date.h"
#include "PlatformKit/testing/ManualWork.h"
#include "PlatformKit/testing/SimPlatform.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory {
namespace {

using namespace std::chrono_literals;

std::string text(const platform::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
platform::Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

class LidTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> freshStore() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::make_shared<platform::Defaults>(fmt::format("test.{}", test->name()));
    }
    platform::WallTime now() const { return platform::clock()->now(); }

    platform::testing::TemporaryHome home_;
    platform::ManualMainLoop loop_;
    platform::testing::SimPlatform sim_;
    std::shared_ptr<platform::Defaults> store_ = freshStore();
};

TEST_F(LidTest, TheJournalKeepsTheLatestObservationPerSourceAsCompactJSON) {
    LidJournal journal(store_);
    EXPECT_EQ(journal.observation(PowerSource::battery), std::nullopt);

    const auto date = platform::dates::fromSecondsSince2001(800000000.5);
    journal.record(LidOutcome::slept, PowerSource::battery, date);
    journal.record(LidOutcome::keptRunning, PowerSource::powerAdapter, date + 60s);
    journal.record(LidOutcome::keptRunning, PowerSource::battery, date + 120s);

    EXPECT_EQ(journal.observation(PowerSource::battery), (LidObservation{LidOutcome::keptRunning, date + 120s}));
    EXPECT_EQ(journal.observation(PowerSource::powerAdapter), (LidObservation{LidOutcome::keptRunning, date + 60s}));
    EXPECT_EQ(text(*store_->data(LidJournal::key)), R"({"battery":{"date":800000120.5,"outcome":"keptRunning"},)"
                                                    R"("powerAdapter":{"date":800000060.5,"outcome":"keptRunning"}})");
}

TEST_F(LidTest, AnUnreadableJournalReadsEmptyAndTheNextRecordReplacesIt) {
    struct Case {
        const char* what;
        std::optional<platform::PropertyValue> stored;
    };
    const std::vector<Case> cases{
        {"not JSON", platform::PropertyValue(bytes("{\"battery\": "))},
        {"not data", platform::PropertyValue("{}")},
        {"one bad member", platform::PropertyValue(bytes(R"({"battery":{"outcome":"slept","date":1},)"
                                                         R"("powerAdapter":{"outcome":"dozed","date":1}})"))},
        {"a date that is text", platform::PropertyValue(bytes(R"({"battery":{"outcome":"slept","date":"1"}})"))},
        {"not an object", platform::PropertyValue(bytes("[1]"))},
    };
    for (const auto& [what, stored] : cases) {
        ASSERT_TRUE(store_->set(LidJournal::key, *stored));
        LidJournal journal(store_);
        EXPECT_EQ(journal.observation(PowerSource::battery), std::nullopt) << what;
        journal.record(LidOutcome::slept, PowerSource::powerAdapter, platform::dates::fromSecondsSince2001(10));
        EXPECT_EQ(text(*store_->data(LidJournal::key)), R"({"powerAdapter":{"date":10.0,"outcome":"slept"}})") << what;
    }
}

TEST_F(LidTest, MembersUnderOtherNamesAreKept) {
    ASSERT_TRUE(store_->set(LidJournal::key, bytes(R"({"dock":{"outcome":"slept","date":5}})")));
    LidJournal journal(store_);
    journal.record(LidOutcome::keptRunning, PowerSource::battery, platform::dates::fromSecondsSince2001(7));
    EXPECT_EQ(text(*store_->data(LidJournal::key)),
              R"({"battery":{"date":7.0,"outcome":"keptRunning"},"dock":{"date":5,"outcome":"slept"}})");
}

TEST_F(LidTest, ObservedVerdictsSayWhatWasSeenWhateverTheConditions) {
    // Midday local time, so that a minute earlier is the same day.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    loop_.clock().setNow(now() + std::chrono::hours(12 - local.tm_hour));
    const auto today = LidVerdict(PowerSource::battery, LidObservation{LidOutcome::slept, now() - 1min},
                                  LidConditions{.externalDisplays = 2}, now());
    EXPECT_EQ(today, (LidVerdict{"Goes to sleep",
                                 "Seen today: the lid was closed on battery and this computer went to sleep.", true}));
    const auto adapter = LidVerdict(PowerSource::powerAdapter, LidObservation{LidOutcome::keptRunning, now() - 24h},
                                    LidConditions{}, now());
    EXPECT_EQ(adapter.summary, "Keeps running");
    EXPECT_EQ(adapter.detail, "Seen yesterday: the lid was closed on power adapter and this computer kept running.");
    EXPECT_TRUE(adapter.isObserved);

    const auto longAgo = LidVerdict::describe(now() - 24h * 40, now());
    EXPECT_TRUE(longAgo.starts_with("on ")) << longAgo;
    EXPECT_NE(longAgo.find(", 20"), std::string::npos) << longAgo;
}

TEST_F(LidTest, PredictionsFollowLogindsLidSettingForTheSource) {
    struct Case {
        PowerSource source;
        int displays;
        platform::LidSwitchSettings settings;
        const char* summary;
        std::string detail;
    };
    const platform::LidSwitchSettings defaults{"suspend", "", ""};  // logind's own where nothing is set
    const platform::LidSwitchSettings unread{};
    const platform::LidSwitchSettings ignoring{"ignore", "", "suspend"};
    const std::vector<Case> cases{
        {PowerSource::battery, 0, defaults, "Not set up for it",
         "Closing the lid sleeps this computer (HandleLidSwitch is “suspend”). Running with it shut needs an external "
         "display, or HandleLidSwitch set to “ignore” in /etc/systemd/logind.conf."},
        {PowerSource::powerAdapter,
         0,
         {"suspend", "poweroff", "ignore"},
         "Not set up for it",
         "Closing the lid powers off this computer (HandleLidSwitchExternalPower is “poweroff”). Running with it shut "
         "needs an external display, or HandleLidSwitchExternalPower set to “ignore” in /etc/systemd/logind.conf."},
        {PowerSource::powerAdapter, 1, defaults, "Expect it to keep running",
         "A display is connected, and logind then leaves the lid alone (HandleLidSwitchDocked is “ignore”). Close the "
         "lid once on the adapter and this will say what actually happened."},
        {PowerSource::battery, 2, defaults, "Expect it to keep running",
         "A display is connected, and logind then leaves the lid alone (HandleLidSwitchDocked is “ignore”). Close the "
         "lid once unplugged and this will say what actually happened."},
        {PowerSource::powerAdapter, 0, ignoring, "Expect it to keep running",
         "logind leaves the lid alone on power adapter (HandleLidSwitchExternalPower is “ignore”). Close the lid once "
         "on the adapter and this will say what actually happened."},
        {PowerSource::battery, 1, ignoring, "Expect it to sleep",
         "Closing the lid sleeps this computer even with a display connected (HandleLidSwitchDocked is “suspend”)."},
        {PowerSource::battery, 0, unread, "Unknown",
         "logind's lid settings could not be read, so what closing the lid does on battery is not known. Close the "
         "lid once unplugged and this will say what actually happened."},
        {PowerSource::powerAdapter, 1, unread, "Unknown",
         "logind's lid settings could not be read, so what closing the lid does on power adapter is not known. Close "
         "the lid once on the adapter and this will say what actually happened."},
        {PowerSource::battery,
         0,
         {"lock", "", ""},
         "Expect it to keep running",
         "logind leaves the lid alone on battery (HandleLidSwitch is “lock”). Close the lid once unplugged and this "
         "will say what actually happened."},
    };
    for (const auto& [source, displays, settings, summary, detail] : cases) {
        const LidConditions conditions{.externalDisplays = displays, .lidSwitch = settings};
        const LidVerdict verdict(source, std::nullopt, conditions, now());
        EXPECT_EQ(verdict, (LidVerdict{summary, detail, false})) << rawValue(source) << " " << displays;
    }
}

TEST(ClamshellRequirements, AreLogindsLidSettingsAndTheConditionsThatPickOneAndSayWhatCouldNotBeRead) {
    using Row = ClamshellRequirement;
    struct Case {
        LidConditions conditions;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases{
        {{.isOnPowerAdapter = false, .externalDisplays = 2, .lidSwitch = {"suspend", "", ""}},
         {{"Lid on battery", "lid-battery", false, "HandleLidSwitch is “suspend”"},
          {"Lid on power adapter", "lid-adapter", false, "HandleLidSwitchExternalPower is “suspend”"},
          {"Lid with a display connected", "lid-docked", true, "HandleLidSwitchDocked is “ignore”"},
          {"External display", "display", true, "2 connected"},
          {"Power adapter", "adapter", false, "On battery"}}},
        {{.lidSwitch = {"suspend", "lock", "poweroff"}},
         {{"Lid on battery", "lid-battery", false, "HandleLidSwitch is “suspend”"},
          {"Lid on power adapter", "lid-adapter", true, "HandleLidSwitchExternalPower is “lock”"},
          {"Lid with a display connected", "lid-docked", false, "HandleLidSwitchDocked is “poweroff”"},
          {"External display", "display", false, "None connected"},
          {"Power adapter", "adapter", true, "Plugged in"}}},
        // No logind and no power supply: nothing is claimed.
        {{.isPowerSourceKnown = false},
         {{"Lid on battery", "lid-battery", false, "HandleLidSwitch could not be read"},
          {"Lid on power adapter", "lid-adapter", false, "HandleLidSwitchExternalPower could not be read"},
          {"Lid with a display connected", "lid-docked", false, "HandleLidSwitchDocked could not be read"},
          {"External display", "display", false, "None connected"},
          {"Power adapter", "adapter", false, "Unknown"}}},
    };
    for (const auto& [conditions, rows] : cases) EXPECT_EQ(clamshellRequirements(conditions), rows);
}

class LidWatcherTest : public LidTest {
protected:
    void setLid(bool closed, bool onAdapter = true) {
        sim_.power().current.isLidClosed = closed;
        sim_.power().current.isOnPowerAdapter = onAdapter;
    }
    std::optional<LidObservation> seen(PowerSource source) const { return watcher_.journal().observation(source); }
    // Each reading waits for the test; its answer comes back through the main queue.
    void settle() {
        while (work_.runAll() + loop_.runUntilIdle() > 0) {
        }
    }
    void advance(platform::Duration duration) {
        loop_.advance(duration);
        settle();
    }

    platform::testing::ManualWork work_;
    LidWatcher watcher_{LidJournal(store_)};
    int changes_ = 0;
};

TEST_F(LidWatcherTest, ACloseThatLastsTwentySecondsIsRecordedAsKeptRunningAtThePollThatPassedThem) {
    watcher_.onChange = [this] { ++changes_; };
    watcher_.start();
    settle();
    advance(2s);
    setLid(true);
    advance(3s);  // the poll at 5 s sees the close
    const auto closedAt = now();
    setLid(true, false);  // unplugged while closed: the source stays the one at the close
    advance(15s);
    EXPECT_EQ(seen(PowerSource::powerAdapter), std::nullopt) << "15 s is not yet enough";
    advance(5s);
    EXPECT_EQ(seen(PowerSource::powerAdapter), (LidObservation{LidOutcome::keptRunning, closedAt + 20s}));
    EXPECT_EQ(seen(PowerSource::battery), std::nullopt);
    EXPECT_EQ(changes_, 1);
    advance(1min);
    EXPECT_EQ(changes_, 1) << "a close is recorded once";
}

TEST_F(LidWatcherTest, SleepWithTheLidClosedIsRecordedAndAnOpenedLidRecordsNothing) {
    watcher_.start();
    settle();
    setLid(true, false);
    advance(5s);
    setLid(false, false);
    advance(5s);
    EXPECT_EQ(watcher_.pending(), std::nullopt);
    advance(1min);
    EXPECT_EQ(seen(PowerSource::battery), std::nullopt) << "opened within 20 s";

    setLid(true, false);
    advance(5s);
    sim_.sessionEvents().postWillSleep();
    loop_.runUntilIdle();
    EXPECT_EQ(seen(PowerSource::battery), (LidObservation{LidOutcome::slept, now()}));
    EXPECT_EQ(watcher_.pending(), std::nullopt);
}

TEST_F(LidWatcherTest, NothingIsRecordedForACloseNoPollSawOrALidClosedAtStart) {
    setLid(true);
    watcher_.start();
    settle();
    EXPECT_TRUE(watcher_.wasClosed());
    advance(1min);
    EXPECT_EQ(watcher_.pending(), std::nullopt);

    setLid(false);
    advance(5s);
    setLid(true);
    advance(2s);  // closed, but the next poll has not come yet
    sim_.sessionEvents().postWillSleep();
    loop_.runUntilIdle();
    EXPECT_EQ(seen(PowerSource::powerAdapter), std::nullopt);
    EXPECT_EQ(seen(PowerSource::battery), std::nullopt);

    watcher_.stop();
    advance(1min);
    EXPECT_EQ(watcher_.pending(), std::nullopt) << "a stopped watcher polls no more";
}

TEST_F(LidWatcherTest, ReadingsAreTakenWhenTheWorkerAnswers) {
    // SimPower reports a reading on the main thread as logind's call would be: the test fails.
    watcher_.start();
    EXPECT_FALSE(watcher_.isPolling()) << "nothing is read where it is asked for";
    settle();
    EXPECT_TRUE(watcher_.isPolling());
}

TEST_F(LidWatcherTest, AMachineWithoutALidSwitchIsNotPolled) {
    sim_.power().current.hasLidSwitch = false;
    const auto pendingBefore = loop_.clock().pendingCount();
    watcher_.start();
    settle();
    EXPECT_TRUE(watcher_.isStarted());
    EXPECT_FALSE(watcher_.isPolling());
    EXPECT_EQ(loop_.clock().pendingCount(), pendingBefore) << "no timer wakes the program";

    sim_.power().current.hasLidSwitch = true;
    watcher_.stop();
    watcher_.start();
    settle();
    EXPECT_TRUE(watcher_.isPolling());
}

TEST_F(LidWatcherTest, AReadingAskedBeforeARestartNeverDecidesTheRestartedWatcher) {
    watcher_.start();  // reads an open lid, but has not run yet
    watcher_.stop();
    setLid(true);
    watcher_.start();
    settle();
    EXPECT_TRUE(watcher_.wasClosed()) << "the newest reading decides";
    EXPECT_TRUE(watcher_.isPolling());

    // Stopped while its reading runs: the reading's answer starts nothing.
    watcher_.stop();
    setLid(false);
    watcher_.start();
    ASSERT_TRUE(work_.runNext());
    watcher_.stop();
    settle();
    EXPECT_FALSE(watcher_.isPolling());
    EXPECT_TRUE(watcher_.wasClosed()) << "the dropped reading changed nothing";
}

TEST_F(LidWatcherTest, AWatcherThatGoesBeforeItsReadingAnswersIsNotReached) {
    auto watcher = std::make_unique<LidWatcher>(LidJournal(store_));
    watcher->start();
    watcher.reset();
    setLid(true);
    settle();
    loop_.advance(1min);
    EXPECT_EQ(work_.pending(), 0u) << "no poll was set up for the gone watcher";
}

}  // namespace
}  // namespace pellory
