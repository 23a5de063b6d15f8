#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FanKit/FanJudgments.h"
#include "PlatformKit/fans/SimSMC.h"
#include "fanshared/SMCReader.h"

namespace pellory {
namespace {

using namespace FanJudgments;
using JudgedKind = State::Kind;
using Status = FanHelperReply::Status;
using Reconciliation = BoostReconciliation;

FanReading modedFan(std::int64_t index, std::optional<std::int64_t> mode) {
    return {index, 2000, 1200, 5800, 2000, mode};
}

TEST(FanJudgmentsTest, StatesReadAsTitlesAndExplanations) {
    EXPECT_EQ(title(State::unavailable("x")), "Unavailable");
    EXPECT_EQ(shortTitle(State::of(JudgedKind::onlyInInstalledApp)), "Not in this copy");
    EXPECT_EQ(title(State::of(JudgedKind::needsApproval)), "Waiting for approval");
    EXPECT_EQ(shortTitle(State::of(JudgedKind::needsApproval)), "Needs approval");
    EXPECT_EQ(shortTitle(State::of(JudgedKind::unsupportedNeedsFtst)), "Not supported here");
    EXPECT_EQ(shortTitle(State::of(JudgedKind::safeHold)), "Holding the fans safe");
    EXPECT_EQ(explanation(State::needsReinstall("Reinstall it.")), "Reinstall it.");
    EXPECT_EQ(explanation(State::of(JudgedKind::ready)), std::nullopt);
    EXPECT_EQ(explanation(State::of(JudgedKind::boosting)), std::nullopt);
    EXPECT_NE(explanation(State::of(JudgedKind::starting))->find("at most once every 10 seconds"), std::string::npos);
    EXPECT_NE(explanation(State::of(JudgedKind::anotherAppControls))
                  ->find("Hand Back Anyway\u2026 asks for them all the same."),
              std::string::npos);
    EXPECT_NE(State::unavailable("a"), State::unavailable("b"));
}

TEST(FanJudgmentsTest, TheActivityLineNamesThePresetAndWhereItStands) {
    const struct {
        State state;
        FanPreset preset;
        bool spinningUp, requesting;
        const char* text;
    } cases[] = {
        {State::of(JudgedKind::starting), FanPreset::automatic, false, false, "Auto"},
        {State::of(JudgedKind::notInstalled), FanPreset::automatic, false, true, "Auto"},
        {State::of(JudgedKind::boosting), FanPreset::automatic, false, false, "Boosting"},
        {State::of(JudgedKind::starting), FanPreset::boost25, false, false, "25%, starting\u2026"},
        {State::of(JudgedKind::boosting), FanPreset::max, true, false, "Max, spinning up\u2026"},
        {State::of(JudgedKind::boosting), FanPreset::max, false, false, "Max"},
        {State::of(JudgedKind::ready), FanPreset::boost50, false, false, "50%, not boosting"},
        {State::of(JudgedKind::ready), FanPreset::boost50, false, true, "50%, starting\u2026"},
        {State::of(JudgedKind::notInstalled), FanPreset::toggleBoost, false, true, "Toggle, starting\u2026"},
        {State::of(JudgedKind::notInstalled), FanPreset::toggleBoost, false, false, "Not installed"},
        {State::of(JudgedKind::needsApproval), FanPreset::boost25, false, true, "Needs approval"},
        {State::unavailable("Broken."), FanPreset::max, false, false, "Unavailable"},
        {State::of(JudgedKind::pelloryHoldsFans), FanPreset::max, true, true, "Pellory still has the fans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(activityTitle(c.state, c.preset, c.spinningUp, c.requesting), c.text);
    }
}

TEST(FanJudgmentsTest, RegistrationGivesTheFirstState) {
    using platform::LoginItemStatus;
    EXPECT_EQ(registeredState(LoginItemStatus::notRegistered, false, {}), State::of(JudgedKind::notInstalled));
    EXPECT_EQ(registeredState(LoginItemStatus::notFound, false, {}), State::of(JudgedKind::notInstalled));
    EXPECT_EQ(registeredState(LoginItemStatus::requiresApproval, false, {}), State::of(JudgedKind::needsApproval));
    EXPECT_EQ(registeredState(LoginItemStatus::enabled, false, {}), State::of(JudgedKind::ready));
    EXPECT_EQ(registeredState(LoginItemStatus::enabled, false, "Old."), State::needsReinstall("Old."));
    EXPECT_EQ(registeredState(LoginItemStatus::enabled, true, "Old."), State::of(JudgedKind::unsupportedNeedsFtst));
    EXPECT_EQ(registeredState(static_cast<LoginItemStatus>(9), false, {}),
              State::unavailable("The system reported a state for the fan helper that this version does not know."));
}

TEST(FanJudgmentsTest, AStatusIsJudgedByTheFansThisProgramSet) {
    const auto status = [](bool controlling, std::vector<FanReading> fans,
                           std::optional<std::vector<std::int64_t>> setBy) {
        Status s;
        s.controlling = controlling;
        s.fans = std::move(fans);
        s.setByPellory = std::move(setBy);
        return s;
    };
    Status safe = status(false, {}, {});
    safe.safeHold = true;
    Status safeState = status(false, {}, {});
    safeState.state = Status::State::safeHold;
    Status unsupported = status(false, {modedFan(0, 1)}, std::vector<std::int64_t>{0});
    unsupported.reason = FanReason::unsupported;
    const struct {
        const char* name;
        Status status;
        std::vector<std::int64_t> set;
        State state;
        bool owes;
    } cases[] = {
        {"two manual fans, no record",
         status(false, {modedFan(0, 1), modedFan(1, 1)}, {}),
         {},
         State::of(JudgedKind::anotherAppControls),
         false},
        {"the same, controlling",
         status(true, {modedFan(0, 1), modedFan(1, 1)}, {}),
         {0, 1},
         State::of(JudgedKind::boosting),
         true},
        {"recorded manual fan",
         status(false, {modedFan(0, 0), modedFan(1, 1), modedFan(2, 1)}, std::vector<std::int64_t>{2, 7}),
         {2},
         State::of(JudgedKind::pelloryHoldsFans),
         true},
        {"manual fan not recorded",
         status(false, {modedFan(0, 1)}, std::vector<std::int64_t>{1}),
         {},
         State::of(JudgedKind::anotherAppControls),
         false},
        {"automatic fans",
         status(false, {modedFan(0, 0), modedFan(1, std::nullopt)}, std::vector<std::int64_t>{0}),
         {},
         State::of(JudgedKind::ready),
         false},
        {"no fans read, record left",
         status(false, {}, std::vector<std::int64_t>{0}),
         {},
         State::of(JudgedKind::ready),
         true},
        {"no fans read, empty record",
         status(false, {}, std::vector<std::int64_t>{}),
         {},
         State::of(JudgedKind::ready),
         false},
        {"no fans read, no record", status(false, {}, {}), {}, State::of(JudgedKind::ready), false},
        {"safe hold flag", safe, {}, State::of(JudgedKind::safeHold), false},
        {"safe hold state", safeState, {}, State::of(JudgedKind::safeHold), false},
        {"unsupported comes before manual fans", unsupported, {0}, State::of(JudgedKind::unsupportedNeedsFtst), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fansPellorySet(c.status), c.set);
        EXPECT_EQ(helperState(c.status), c.state);
        EXPECT_EQ(owesHandBack(c.status), c.owes);
    }
}

TEST(FanJudgmentsTest, ReconcileTellsWhetherTheBoostAskedForStillHolds) {
    const auto holding = [](FanRequest request, std::optional<FanReason> reason = {},
                            std::optional<std::vector<std::int64_t>> setBy = std::vector<std::int64_t>{0}) {
        Status s;
        s.controlling = true;
        s.request = request;
        s.reason = reason;
        s.setByPellory = std::move(setBy);
        return s;
    };
    Status idle;
    idle.reason = FanReason::staleTemperature;
    Status safe = holding({0.5, false});
    safe.safeHold = true;
    Status safeWithReason = safe;
    safeWithReason.reason = FanReason::smcFailed;
    Status noRequest = holding({0.5, false});
    noRequest.request.reset();
    const FanRequest boost25{0.25, false}, boost50{0.5, false}, max{1.0, true};
    const struct {
        const char* name;
        std::optional<FanRequest> asked;
        Status status;
        Reconciliation result;
    } cases[] = {
        {"nothing asked", std::nullopt, holding(boost50), {Reconciliation::Kind::notAsked, {}}},
        {"safe hold", boost50, safe, Reconciliation::ended(FanReason::safeHold)},
        {"safe hold with its reason", boost50, safeWithReason, Reconciliation::ended(FanReason::smcFailed)},
        {"not controlling", boost50, idle, Reconciliation::ended(FanReason::staleTemperature)},
        {"no request held", boost50, noRequest, Reconciliation::ended(std::nullopt)},
        {"max against full level, not max", max, holding({1.0, false}), Reconciliation::ended(std::nullopt)},
        {"max against max", max, holding(max), {Reconciliation::Kind::holding, {}}},
        {"boost25 against boost50", boost25, holding(boost50), {Reconciliation::Kind::holding, {}}},
        {"boost50 against boost25", boost50, holding(boost25), Reconciliation::ended(std::nullopt)},
        {"empty record", boost50, holding(boost50, {}, std::vector<std::int64_t>{}),
         Reconciliation::ended(std::nullopt)},
        {"no record", boost50, holding(boost50, {}, std::nullopt), {Reconciliation::Kind::holding, {}}},
        {"a reason given", boost50, holding(boost50, FanReason::sleeping), Reconciliation::ended(FanReason::sleeping)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reconcile(c.asked, c.status), c.result);
    }
}

TEST(FanJudgmentsTest, PresetsAskForTheirLevels) {
    EXPECT_EQ(request(FanPreset::automatic), std::nullopt);
    EXPECT_EQ(request(FanPreset::toggleBoost), std::nullopt);
    EXPECT_EQ(request(FanPreset::boost25), (FanRequest{0.25, false}));
    EXPECT_EQ(request(FanPreset::boost50), (FanRequest{0.5, false}));
    EXPECT_EQ(request(FanPreset::max), (FanRequest{1.0, true}));
}

TEST(FanJudgmentsTest, BuildsCompareAsDottedNumbersOrOnlyForIdentity) {
    const struct {
        const char *a, *b;
        bool atLeast;
    } cases[] = {
        {"1.10", "1.9", true}, {"2", "2.0.0", true},    {"1.2", "1.2.1", false}, {"1.2.1", "1.2", true},
        {"7", "7", true},      {"+3.-1", "3.-2", true}, {"beta", "beta", true},  {"beta", "1", false},
        {"1", "beta", false},  {"1..2", "1", false},    {"", "", true},          {"", "1", false},
        {"1.2a", "1", false},  {"1.", "1", false},      {"+-1", "0", false},     {"++1", "0", false},
        {"-", "0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAtLeast(c.a, c.b), c.atLeast) << c.a << " vs " << c.b;
}

TEST(FanJudgmentsTest, RefusalStepsRoundTripTheirNames) {
    for (auto step : allRefusalSteps) EXPECT_EQ(refusalStep(rawValue(step)), step);
    EXPECT_EQ(rawValue(RefusalStep::helperIdentity), "helper identity");
    EXPECT_EQ(refusalStep("Helper"), std::nullopt);
    EXPECT_EQ(abandonedNote(RefusalStep::approval), "boost pass ended at approval \u2014 the choice went back to Auto");
}

TEST(FanJudgmentsTest, NotesAccountForWhatTheHelperRecorded) {
    FanRelease release;
    release.reason = FanReason::fanFault;
    release.fans = {0, 2};
    release.reassertions = 2;
    release.readings = {{0, 1800, 400, 1}};
    FanRelease asked;
    const struct {
        const char* name;
        std::optional<FanReason> reason;
        std::optional<FanRelease> release;
        std::string note;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt,
         "reason none given; nothing recorded since this fan helper last took the fans"},
        {"a reason, no record", FanReason::sleeping, std::nullopt,
         "reason sleeping; nothing recorded since this fan helper last took the fans"},
        {"the record's reason", FanReason::fanFault, release,
         "reason fanFault; fan 0, 2; taken back from the system 2\u00D7 first; " + release.readingsSummary()},
        {"another reason in the status", FanReason::sleeping, release,
         "reason fanFault, status says sleeping; fan 0, 2; taken back from the system 2\u00D7 first; " +
             release.readingsSummary()},
        {"asked, bare", std::nullopt, asked, "reason asked"},
        {"asked, status has a reason", FanReason::exiting, asked, "reason asked, status says exiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(releaseNote(c.reason, c.release), c.note);
    }
    EXPECT_EQ(didNotTakeNote(FanReason::anotherApp, std::nullopt),
              "the fan helper did not take the fans \u2014 reason anotherApp");
    EXPECT_EQ(didNotTakeNote(std::nullopt, std::nullopt),
              "the fan helper did not take the fans \u2014 reason none given");
    const auto took = didNotTakeNote(std::nullopt, asked);
    EXPECT_TRUE(
        took.starts_with("the fan helper took the fans and let them go before the boost started \u2014 reason "
                         "asked; by the helper's clock at "))
        << took;
    EXPECT_EQ(took.size() - took.rfind(' ') - 1, std::string("HH:mm:ss.SSS").size()) << took;
    EXPECT_EQ(tookNote(FanPreset::boost25), "the fan helper took the fans for Boost 25%");
    EXPECT_EQ(askedNote(FanPreset::automatic),
              std::string("asked the fan helper for ") + std::string(title(FanPreset::automatic)));
    EXPECT_EQ(unrecognisedCopy("code 3").kind, JudgedKind::unavailable);
    EXPECT_TRUE(unrecognisedCopy("code 3").text.starts_with(
        "The system did not accept the fan helper from this copy of Pellory (code 3). If it was just updated"));
}

TEST(FanJudgmentsTest, EveryReasonHasItsOwnSentence) {
    std::vector<std::string> seen;
    for (int i = 0; i <= static_cast<int>(FanReason::unknown); ++i) {
        const std::string sentence(describe(static_cast<FanReason>(i)));
        EXPECT_TRUE(sentence.ends_with(".")) << sentence;
        EXPECT_EQ(std::ranges::count(seen, sentence), 0) << sentence;
        seen.push_back(sentence);
    }
    EXPECT_NE(describe(FanReason::systemReclaimed).find("again 3 times"), std::string_view::npos);
}

TEST(FanJudgmentsTest, ManualFansAreReadThroughAReaderThatIsClosedAfterwards) {
    const struct {
        const char* name;
        std::vector<platform::SimSMC::Fan> fans;
        bool failOpen;
        std::optional<bool> manual;
    } cases[] = {
        {"no fans", {}, false, false},
        {"automatic", {{}, {}}, false, false},
        {"one manual", {{}, {.mode = 1}}, false, true},
        {"cannot open", {{}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto smc = std::make_shared<platform::SimSMC>();
        smc->setFans(c.fans);
        if (c.failOpen) smc->failOpen(platform::SMCOpenFailure{true, 0});
        SMCReader reader(smc);
        EXPECT_EQ(readManualFans(reader), c.manual);
        EXPECT_FALSE(reader.isOpen());
    }
}

}  // namespace
}  // namespace pellory
