// The PackageKit update backend against a fake PackageKit on a private bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PlatformKit/testing/OffMainThread.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/tests/FakeBusService.h"
#include "PlatformKitLinux/tests/FakeLogind.h"
#include "PlatformKitLinux/updates/PackageKitUpdates.h"

namespace pellory::platform {
namespace {

using testing::PrivateBus;

// org.freedesktop.PackageKit as far as a check and an install go: CreateTransaction hands out a
// transaction object; each of its requests is recorded, answered, then followed by the scripted
// Package signals, an ErrorCode when one is scripted for the request, and Finished (unless the
// test holds it back to send itself).
class FakePackageKit {
public:
    struct Request {
        std::string transaction;
        std::string method;
        std::uint64_t bits = 0;  // the filter or the transaction flags
        std::vector<std::string> packageIds;
    };
    struct Script {
        std::vector<std::string> updates;                                     // GetUpdates' packages
        std::map<std::string, std::pair<std::uint32_t, std::string>> errors;  // by method
        std::map<std::string, std::uint32_t> exits;                           // by method; else success
        std::vector<std::string> heldFinishes;                                // methods the test finishes
    };

    FakePackageKit(const std::string& address, Script script)
        : script_(std::move(script)),
          service_(
              address, "org.freedesktop.PackageKit", "/", [this](sd_bus_message* message) { return onCall(message); },
              true) {}

    bool ready() const { return service_.ready(); }

    std::vector<Request> requests() {
        return service_.locked([this] { return requests_; });
    }
    std::vector<std::vector<std::string>> hints() {
        return service_.locked([this] { return hints_; });
    }

    // Waits (bounded) until `method` was asked, and names its transaction.
    std::optional<std::string> waitForRequest(const std::string& method) {
        std::unique_lock lock(seenMutex_);
        std::optional<std::string> found;
        seen_.wait_for(lock, testing::timeLimit, [&] {
            for (const auto& [asked, transaction] : seenRequests_)
                if (asked == method) found = transaction;
            return found.has_value();
        });
        return found;
    }

    void finish(const std::string& transaction, std::uint32_t exit) {
        service_.onBus([&](sd_bus* bus) {
            return sd_bus_emit_signal(bus, transaction.c_str(), "org.freedesktop.PackageKit.Transaction", "Finished",
                                      "uu", exit, 0u);
        });
    }

private:
    int onCall(sd_bus_message* message) {
        const std::string path = sd_bus_message_get_path(message);
        if (sd_bus_message_is_method_call(message, "org.freedesktop.PackageKit", "CreateTransaction") &&
            path == "/org/freedesktop/PackageKit")
            return sd_bus_reply_method_return(message, "o", ("/" + std::to_string(++transactions_) + "_fake").c_str());
        if (sd_bus_message_is_method_call(message, transactionInterface, "SetHints")) {
            std::vector<std::string> hints;
            char** list = nullptr;
            if (sd_bus_message_read_strv(message, &list) < 0) return -EINVAL;
            for (char** hint = list; hint && *hint; ++hint) {
                hints.emplace_back(*hint);
                free(*hint);
            }
            free(list);
            hints_.push_back(hints);
            return sd_bus_reply_method_return(message, "");
        }
        Request request{path, sd_bus_message_get_member(message)};
        if (request.method == "RefreshCache") {
            int force = 0;
            if (sd_bus_message_read(message, "b", &force) < 0) return -EINVAL;
        } else if (request.method == "GetUpdates") {
            if (sd_bus_message_read(message, "t", &request.bits) < 0) return -EINVAL;
        } else if (request.method == "UpdatePackages") {
            char** ids = nullptr;
            if (sd_bus_message_read(message, "t", &request.bits) < 0 || sd_bus_message_read_strv(message, &ids) < 0)
                return -EINVAL;
            for (char** id = ids; id && *id; ++id) {
                request.packageIds.emplace_back(*id);
                free(*id);
            }
            free(ids);
        } else {
            return 0;
        }
        requests_.push_back(request);
        int result = sd_bus_reply_method_return(message, "");
        sd_bus* bus = sd_bus_message_get_bus(message);
        if (request.method == "GetUpdates")
            for (const auto& id : script_.updates)
                if (result >= 0)
                    result = sd_bus_emit_signal(bus, path.c_str(), transactionInterface, "Package", "uss", 3u,
                                                id.c_str(), "an update");
        if (const auto error = script_.errors.find(request.method); error != script_.errors.end() && result >= 0)
            result = sd_bus_emit_signal(bus, path.c_str(), transactionInterface, "ErrorCode", "us", error->second.first,
                                        error->second.second.c_str());
        const bool held = std::find(script_.heldFinishes.begin(), script_.heldFinishes.end(), request.method) !=
                          script_.heldFinishes.end();
        if (!held && result >= 0) {
            const auto exit = script_.exits.find(request.method);
            result = sd_bus_emit_signal(bus, path.c_str(), transactionInterface, "Finished", "uu",
                                        exit == script_.exits.end() ? 1u : exit->second, 0u);
        }
        {
            std::lock_guard lock(seenMutex_);
            seenRequests_.emplace_back(request.method, path);
        }
        seen_.notify_all();
        return result < 0 ? result : 1;
    }

    static constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";
    const Script script_;
    int transactions_ = 0;
    std::vector<Request> requests_;
    std::vector<std::vector<std::string>> hints_;
    std::mutex seenMutex_;
    std::condition_variable seen_;
    std::vector<std::pair<std::string, std::string>> seenRequests_;
    // Last: it serves until destroyed, and its calls reach the records above.
    testing::FakeBusService service_;
};

// A system whose dpkg lists say /usr/bin/Pellory came with the pellory package.
class PackageKitUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = PrivateBus::start();
        if (!bus) GTEST_SKIP() << PrivateBus::unavailable;
        writeList("pellory:amd64", "/.\n/usr\n/usr/bin\n/usr/bin/Pellory\n");
        writeList("pellory-extras", "/usr/bin/PelloryExtras\n");
    }

    void writeList(const std::string& package, const std::string& text) {
        const auto folder = root.path() / "var" / "lib" / "dpkg" / "info";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / (package + ".list")) << text;
    }

    PackageKitUpdates backend(std::filesystem::path executable = "/usr/bin/Pellory") {
        PackageKitUpdates::Options options;
        options.executable = std::move(executable);
        options.root = root.path();
        options.busAddress = bus->address();
        options.checkTimeLimit = std::chrono::seconds(10);
        options.installTimeLimit = std::chrono::seconds(10);
        return PackageKitUpdates(std::move(options));
    }

    testing::TemporaryHome root;
    std::unique_ptr<PrivateBus> bus;
};

TEST_F(PackageKitUpdatesTest, ACheckFindsOnlyTheProgramsOwnPackageAmongTheUpdates) {
    struct Case {
        std::vector<std::string> updates;
        std::optional<PackageVersion> found;
    };
    const std::vector<Case> cases{
        {{"libc6;2.36-9+deb12u5;amd64;debian-security", "pellory;1.4.0-1;amd64;pellory-main",
          "pellory-extras;1.4.0-1;all;pellory-main"},
         PackageVersion{"pellory;1.4.0-1;amd64;pellory-main", "1.4.0-1"}},
        {{"libc6;2.36-9+deb12u5;amd64;debian-security", "pellory-extras;1.4.0-1;all;pellory-main"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& each : cases) {
        FakePackageKit packageKit(bus->address(), {.updates = each.updates});
        ASSERT_TRUE(packageKit.ready());
        auto updates = backend();
        const auto answer = testing::offMainThread([&] { return updates.findUpdate(); });
        ASSERT_TRUE(answer.has_value()) << answer.error().sentence;
        EXPECT_EQ(*answer, each.found);
        // The lists are refreshed first, then every update is listed (the filter "none").
        const auto requests = packageKit.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "RefreshCache");
        EXPECT_EQ(requests[1].method, "GetUpdates");
        EXPECT_EQ(requests[1].bits, 2u);
        EXPECT_NE(requests[0].transaction, requests[1].transaction);
    }
}

TEST_F(PackageKitUpdatesTest, AnInstallAsksForThePackageIdAndEndsOnlyWithFinished) {
    FakePackageKit packageKit(bus->address(), {.heldFinishes = {"UpdatePackages"}});
    ASSERT_TRUE(packageKit.ready());
    auto updates = backend();
    const PackageVersion update{"pellory;1.4.0-1;amd64;pellory-main", "1.4.0-1"};
    auto installing = std::async(std::launch::async, [&] { return updates.install(update); });

    const auto transaction = packageKit.waitForRequest("UpdatePackages");
    ASSERT_TRUE(transaction.has_value());
    // Asked, not finished: the install is still waiting for PackageKit.
    EXPECT_EQ(installing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    packageKit.finish(*transaction, 1);
    const auto answer = installing.get();
    EXPECT_TRUE(answer.has_value()) << answer.error().sentence;

    const auto requests = packageKit.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].packageIds, std::vector<std::string>{update.packageId});
    EXPECT_EQ(requests[0].bits, 2u);  // only trusted packages
    EXPECT_EQ(packageKit.hints(), std::vector<std::vector<std::string>>{{"interactive=true"}});
}

TEST_F(PackageKitUpdatesTest, PackageKitsErrorsBecomeSentences) {
    struct Case {
        const char* name;
        FakePackageKit::Script script;
        bool install;
        std::string sentence;
    };
    const std::vector<Case> cases{
        {"refresh error",
         {.errors = {{"RefreshCache", {2, "Failed to fetch the lists\nfrom deb.example.org"}}}},
         false,
         "Failed to fetch the lists from deb.example.org."},
        {"listing error",
         {.errors = {{"GetUpdates", {4, "The cache is locked by another program."}}}},
         false,
         "The cache is locked by another program."},
        {"install refused",
         {.errors = {{"UpdatePackages", {48, "Failed to obtain authentication."}}}, .exits = {{"UpdatePackages", 2}}},
         true,
         "Failed to obtain authentication."},
        {"install cancelled",
         {.exits = {{"UpdatePackages", 3}}},
         true,
         "The package manager was stopped before it finished installing the update."},
        {"error without details",
         {.errors = {{"GetUpdates", {4, ""}}}},
         false,
         "The package manager failed with error 4 while checking for updates."},
    };
    for (const auto& each : cases) {
        FakePackageKit packageKit(bus->address(), each.script);
        ASSERT_TRUE(packageKit.ready());
        auto updates = backend();
        const PackageVersion update{"pellory;1.4.0-1;amd64;pellory-main", "1.4.0-1"};
        const auto error = testing::offMainThread([&]() -> std::optional<PackageUpdateError> {
            if (each.install) {
                auto answer = updates.install(update);
                return answer ? std::nullopt : std::optional(answer.error());
            }
            auto answer = updates.findUpdate();
            return answer ? std::nullopt : std::optional(answer.error());
        });
        ASSERT_TRUE(error.has_value()) << each.name;
        EXPECT_EQ(error->kind, PackageUpdateError::Kind::failed) << each.name;
        EXPECT_EQ(error->sentence, each.sentence) << each.name;
    }
}

TEST_F(PackageKitUpdatesTest, ACopyNotFromThePackageSaysSoAndNeverAsksPackageKit) {
    FakePackageKit packageKit(bus->address(), {.updates = {"pellory;1.4.0-1;amd64;pellory-main"}});
    ASSERT_TRUE(packageKit.ready());
    for (const char* executable : {"/home/me/src/pellory/build/bin/Pellory", "/usr/local/bin/Pellory",
                                   "/usr/bin/PelloryExtras", "/usr/bin/Unlisted"}) {
        auto updates = backend(executable);
        const auto check = testing::offMainThread([&] { return updates.findUpdate(); });
        ASSERT_FALSE(check.has_value()) << executable;
        EXPECT_EQ(check.error(),
                  (PackageUpdateError{PackageUpdateError::Kind::notPackaged, PackageKitUpdates::notPackagedSentence}))
            << executable;
        const auto install = testing::offMainThread([&] {
            return updates.install({"pellory;1.4.0-1;amd64;pellory-main", "1.4.0-1"});
        });
        ASSERT_FALSE(install.has_value()) << executable;
        EXPECT_EQ(install.error().kind, PackageUpdateError::Kind::notPackaged) << executable;
    }
    EXPECT_TRUE(packageKit.requests().empty());
}

TEST_F(PackageKitUpdatesTest, WithoutPackageKitOnTheBusTheCheckSaysSo) {
    auto updates = backend();
    const auto answer = testing::offMainThread([&] { return updates.findUpdate(); });
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), (PackageUpdateError{PackageUpdateError::Kind::serviceMissing,
                                                  PackageKitUpdates::serviceMissingSentence}));
}

}  // namespace
}  // namespace pellory::platform
