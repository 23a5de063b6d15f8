// The keychain backends against one behaviour table, and the Secret Service backend against a
// real keyring daemon. The real tests run only inside the private session that
// run-secret-service-tests.sh sets up (it sets PELLORY_PRIVATE_SECRET_SERVICE), never against the
// keyring of whoever runs the tests.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/keychain/SimKeychain.h"
#include "PlatformKit/testing/ActingAsWorker.h"
#include "PlatformKit/testing/TemporaryHome.h"
#include "PlatformKitLinux/keychain/SecretServiceKeychain.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::ActingAsWorker;
using testing::TemporaryHome;

bool inPrivateSecretService() { return std::getenv("PELLORY_PRIVATE_SECRET_SERVICE") != nullptr; }

constexpr const char* notInPrivateSession =
    "Needs the private Secret Service of PlatformKitLinux/tests/run-secret-service-tests.sh; "
    "the user's own keyring is never touched.";

// A service name of this test's own, so that tests never see each other's items.
std::string serviceForThisTest(std::string_view suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = fmt::format("com.veskor.pellory.tests.{}.{}{}", info->test_suite_name(), info->name(), suffix);
    for (char& c : name)
        if (c == '/') c = '.';
    return name;
}

struct BackendKind {
    const char* name;
    std::shared_ptr<KeychainBackend> (*make)();
    bool real;
};

std::string backendName(const ::testing::TestParamInfo<BackendKind>& info) { return info.param.name; }

class KeychainBackendContract : public ::testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override {
        if (GetParam().real && !inPrivateSecretService()) GTEST_SKIP() << notInPrivateSession;
        backend_ = GetParam().make();
        if (GetParam().real) {
            const KeychainStatus probe = backend_->remove(first_, "probe");
            if (probe == KeychainStatus::unavailable)
                GTEST_SKIP() << "No Secret Service could be reached: " << description(probe);
        }
    }
    void TearDown() override {
        if (!backend_) return;
        for (const auto& service : {first_, second_})
            for (const char* account : {"alpha", "beta"}) backend_->remove(service, account);
    }

    // The backends are called as the program's workers call them.
    ActingAsWorker worker_;
    std::shared_ptr<KeychainBackend> backend_;
    const std::string first_ = serviceForThisTest();
    const std::string second_ = serviceForThisTest(".second");
};

TEST_P(KeychainBackendContract, MissingItemIsNotFoundEverywhereAndUpdateCreatesNothing) {
    EXPECT_EQ(backend_->copy(first_, "alpha"), std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(backend_->update(first_, "alpha", "data"), KeychainStatus::itemNotFound);
    EXPECT_EQ(backend_->remove(first_, "alpha"), KeychainStatus::itemNotFound);
    EXPECT_EQ(backend_->copy(first_, "alpha"), std::unexpected(KeychainStatus::itemNotFound));
}

TEST_P(KeychainBackendContract, AddUpdateRemoveLifecycle) {
    ASSERT_EQ(backend_->add(first_, "alpha", "one"), KeychainStatus::success);
    EXPECT_EQ(backend_->add(first_, "alpha", "two"), KeychainStatus::duplicateItem);
    EXPECT_EQ(backend_->copy(first_, "alpha"), "one");

    EXPECT_EQ(backend_->update(first_, "alpha", "three"), KeychainStatus::success);
    EXPECT_EQ(backend_->copy(first_, "alpha"), "three");

    EXPECT_EQ(backend_->remove(first_, "alpha"), KeychainStatus::success);
    EXPECT_EQ(backend_->copy(first_, "alpha"), std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(backend_->remove(first_, "alpha"), KeychainStatus::itemNotFound);
}

TEST_P(KeychainBackendContract, DataRoundTripsByteForByte) {
    const std::vector<std::string> values = {
        "sk-ant-api03-plain",        "pässwörd ключ 鍵 🔑", std::string("nul\0inside", 10), "\xff\xfe not UTF-8", "",
        std::string(16 * 1024, 'k'),
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.substr(0, 40));
        ASSERT_EQ(backend_->add(first_, "alpha", value), KeychainStatus::success);
        EXPECT_EQ(backend_->copy(first_, "alpha"), value);
        ASSERT_EQ(backend_->update(first_, "alpha", value + "!"), KeychainStatus::success);
        EXPECT_EQ(backend_->copy(first_, "alpha"), value + "!");
        ASSERT_EQ(backend_->remove(first_, "alpha"), KeychainStatus::success);
    }
}

TEST_P(KeychainBackendContract, ItemsAreToldApartByServiceAndAccount) {
    ASSERT_EQ(backend_->add(first_, "alpha", "first alpha"), KeychainStatus::success);
    ASSERT_EQ(backend_->add(first_, "beta", "first beta"), KeychainStatus::success);
    ASSERT_EQ(backend_->add(second_, "alpha", "second alpha"), KeychainStatus::success);

    EXPECT_EQ(backend_->update(first_, "alpha", "changed"), KeychainStatus::success);
    EXPECT_EQ(backend_->remove(first_, "beta"), KeychainStatus::success);

    EXPECT_EQ(backend_->copy(first_, "alpha"), "changed");
    EXPECT_EQ(backend_->copy(first_, "beta"), std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(backend_->copy(second_, "alpha"), "second alpha");
    EXPECT_EQ(backend_->copy(second_, "beta"), std::unexpected(KeychainStatus::itemNotFound));
}

std::shared_ptr<KeychainBackend> makeSim() { return std::make_shared<SimKeychain>(); }
std::shared_ptr<KeychainBackend> makeSecretService() { return std::make_shared<SecretServiceKeychain>(); }

INSTANTIATE_TEST_SUITE_P(Sim, KeychainBackendContract, ::testing::Values(BackendKind{"sim", makeSim, false}),
                         backendName);
INSTANTIATE_TEST_SUITE_P(SecretService, KeychainBackendContract,
                         ::testing::Values(BackendKind{"real", makeSecretService, true}), backendName);

TEST(SimKeychainTest, InjectedFailuresChangeNothingAndQueuedOnesComeFirst) {
    SimKeychain sim;
    ASSERT_EQ(sim.add("s", "a", "old"), KeychainStatus::success);
    sim.failNext(SimKeychain::Operation::update, KeychainStatus::ioError);
    sim.setFailure(SimKeychain::Operation::update, KeychainStatus::interactionNotAllowed);

    EXPECT_EQ(sim.update("s", "a", "new"), KeychainStatus::ioError);
    EXPECT_EQ(sim.update("s", "a", "new"), KeychainStatus::interactionNotAllowed);
    sim.setFailure(SimKeychain::Operation::update, std::nullopt);
    EXPECT_EQ(sim.copy("s", "a"), "old");
    EXPECT_EQ(sim.update("s", "a", "new"), KeychainStatus::success);
    EXPECT_THROW(sim.failNext(SimKeychain::Operation::add, KeychainStatus::success), std::invalid_argument);
}

// libsecret handles for checking what the backend left in the keyring.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPointer = std::unique_ptr<T, Unref>;

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateSecretService()) GTEST_SKIP() << notInPrivateSession;
        GError* error = nullptr;
        service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (!service_) {
            std::string reason = error ? error->message : "unknown";
            if (error) g_error_free(error);
            GTEST_SKIP() << "No Secret Service could be reached: " << reason;
        }
    }
    void TearDown() override {
        if (service_) keychain_.remove(service, account);
    }

    // Every item with our schema, service and account, found without our backend's help.
    std::vector<GObjectPointer<SecretItem>> itemsInKeyring() {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>(schemaName));
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account));
        GError* error = nullptr;
        GList* found =
            secret_service_search_sync(service_.get(), nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        std::vector<GObjectPointer<SecretItem>> items;
        for (GList* node = found; node; node = node->next) items.emplace_back(static_cast<SecretItem*>(node->data));
        g_list_free(found);
        return items;
    }

    static std::string secretOf(SecretItem* item) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error)) {
            std::string reason = error ? error->message : "no secret";
            if (error) g_error_free(error);
            return "<" + reason + ">";
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) return "<no secret>";
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string text(bytes, length);
        secret_value_unref(value);
        return text;
    }

    static std::string pathOf(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

    ActingAsWorker worker_;
    static constexpr const char* schemaName = "com.veskor.pellory.GenericPassword";
    static constexpr const char* account = "api-key-ünïcode";
    const std::string service = serviceForThisTest();
    GObjectPointer<SecretService> service_;
    SecretServiceKeychain keychain_;
};

TEST_F(SecretServiceKeychainTest, ItemLivesInTheDefaultCollectionWithOnlyItsSchemaAttributesAndLabel) {
    ASSERT_EQ(keychain_.add(service, account, "sk-1"), KeychainStatus::success);

    auto items = itemsInKeyring();
    ASSERT_EQ(items.size(), 1u);
    SecretItem* item = items.front().get();
    EXPECT_EQ(secretOf(item), "sk-1");
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, "Pellory: api-key-ünïcode");
    g_free(label);

    GHashTable* attributes = secret_item_get_attributes(item);
    EXPECT_EQ(g_hash_table_size(attributes), 3u);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "service")), service.c_str());
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attributes, "account")), account);
    g_hash_table_unref(attributes);

    GError* error = nullptr;
    GObjectPointer<SecretCollection> collection(secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    EXPECT_TRUE(pathOf(item).starts_with(pathOf(collection.get()) + "/")) << pathOf(item);
}

TEST_F(SecretServiceKeychainTest, UpdateRewritesTheSameItemInPlace) {
    ASSERT_EQ(keychain_.add(service, account, "sk-old"), KeychainStatus::success);
    auto before = itemsInKeyring();
    ASSERT_EQ(before.size(), 1u);

    ASSERT_EQ(keychain_.update(service, account, "sk-new"), KeychainStatus::success);

    auto after = itemsInKeyring();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(pathOf(after.front().get()), pathOf(before.front().get()));
    EXPECT_EQ(secretOf(after.front().get()), "sk-new");
}

// The service keeps the keyring encrypted; nothing of ours may show up in the clear anywhere
// under the session's home or runtime folders.
TEST_F(SecretServiceKeychainTest, SecretNeverAppearsInTheClearOnDisk) {
    const std::string canary = "pellory-canary-7c1e5a90d2";
    ASSERT_EQ(keychain_.add(service, account, canary), KeychainStatus::success);
    ASSERT_EQ(keychain_.update(service, account, canary + "-updated"), KeychainStatus::success);

    std::size_t filesRead = 0;
    for (const char* variable : {"HOME", "XDG_RUNTIME_DIR"}) {
        const char* folder = std::getenv(variable);
        ASSERT_NE(folder, nullptr) << variable;
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
            if (!entry.is_regular_file(ignored)) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string contents(std::istreambuf_iterator<char>(in), {});
            ++filesRead;
            EXPECT_EQ(contents.find(canary), std::string::npos) << entry.path();
        }
    }
    EXPECT_GT(filesRead, 0u) << "the keyring file should be there to look into";
}

// Run in a session of its own: the keyring stays locked afterwards. No prompt can be shown
// there, so every call must fail at once rather than wait for the user.
TEST_F(SecretServiceKeychainTest, LockedKeyringFailsEveryCallAsInteractionNotAllowed) {
    ASSERT_EQ(keychain_.add(service, account, "sk-1"), KeychainStatus::success);
    GError* error = nullptr;
    ASSERT_TRUE(secret_service_load_collections_sync(service_.get(), nullptr, &error)) << error->message;
    GList* collections = secret_service_get_collections(service_.get());
    const int locked = secret_service_lock_sync(service_.get(), collections, nullptr, nullptr, &error);
    g_list_free_full(collections, g_object_unref);
    ASSERT_GT(locked, 0) << (error ? error->message : "nothing locked");

    EXPECT_EQ(keychain_.copy(service, account), std::unexpected(KeychainStatus::interactionNotAllowed));
    EXPECT_EQ(keychain_.update(service, account, "sk-2"), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain_.add(service, "another account", "sk-3"), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain_.remove(service, account), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(itemsInKeyring().size(), 1u);
}

// What the child of the death test checks; problems go to standard error.
int unreachableProblems(const fs::path& root) {
    int problems = 0;
    const auto expect = [&](const char* call, KeychainStatus status) {
        if (status == KeychainStatus::unavailable) return;
        fmt::print(stderr, "{} answered \"{}\" instead of unavailable\n", call, description(status));
        ++problems;
    };
    SecretServiceKeychain keychain;
    // On the main thread each call is reported as one that waits.
    std::vector<std::string> reported;
    const auto previous = setMainThreadWaitHandler([&](std::string_view what) { reported.emplace_back(what); });
    (void)keychain.add("com.veskor.pellory", "a", "sk-secret");
    (void)keychain.update("com.veskor.pellory", "a", "sk-secret");
    (void)keychain.copy("com.veskor.pellory", "a");
    (void)keychain.remove("com.veskor.pellory", "a");
    setMainThreadWaitHandler(previous);
    const std::vector<std::string> guarded = {"Secret Service add", "Secret Service update", "Secret Service copy",
                                              "Secret Service remove"};
    if (reported != guarded) {
        fmt::print(stderr, "reported on the main thread: {}\n", fmt::join(reported, ", "));
        ++problems;
    }

    ActingAsWorker worker;
    expect("add", keychain.add("com.veskor.pellory", "a", "sk-secret"));
    expect("update", keychain.update("com.veskor.pellory", "a", "sk-secret"));
    auto copied = keychain.copy("com.veskor.pellory", "a");
    expect("copy", copied ? KeychainStatus::success : copied.error());
    expect("remove", keychain.remove("com.veskor.pellory", "a"));

    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        fmt::print(stderr, "written: {}\n", entry.path().string());
        ++problems;
    }
    fs::remove_all(root, ignored);
    return problems == 0 ? 0 : 1;
}

TEST(SecretServiceUnreachableTest, EveryCallFailsAsUnavailableAndNothingIsWritten) {
    // A fresh process, so no bus connection from an earlier test can be reused.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryHome home;
    const fs::path root = home.path();
    EXPECT_EXIT(
        {
            // A bus address that leads nowhere, plus libsecret's switches for keeping secrets
            // in a file of its own, which must not be used either.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
            ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
            ::setenv("SECRET_BACKEND", "file", 1);
            ::setenv("SECRET_FILE_TEST_PASSWORD", "test", 1);
            std::_Exit(unreachableProblems(root));
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace pellory::platform
