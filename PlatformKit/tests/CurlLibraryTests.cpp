#include "PlatformKit/net/CurlLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/net/URL.h"
#include "PlatformKit/testing/ManualWork.h"

namespace pellory::platform {
namespace {

constexpr const char* loadQueue = "com.veskor.pellory.transfer-library";

bool isLoaded() {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

// The library with its TLS stack costs megabytes from the moment it is mapped: nothing but a
// first use maps it, and a view about to parse addresses has it loaded on a worker. A view on the
// main thread hears on the main queue when the load has ended, and until then knows without
// waiting that a parse would wait.
TEST(CurlLibraryLoading, NothingLoadsItUntilAskedAndTheEarlyLoadRunsOnAWorker) {
    if (isLoaded()) GTEST_SKIP() << "An earlier test in this process has loaded libcurl already.";
    testing::ManualWork work({loadQueue});
    int told = 0;
    curl::loadSoon([&] { ++told; });
    curl::loadSoon();
    EXPECT_FALSE(isLoaded()) << "the caller loaded it itself";
    EXPECT_FALSE(curl::isLoaded());
    ASSERT_EQ(work.pending(), 2u);
    ASSERT_TRUE(work.runNext(loadQueue));
    EXPECT_TRUE(isLoaded());
    EXPECT_TRUE(curl::isLoaded());
    EXPECT_EQ(told, 0) << "told off the main queue";
    mainQueue().drain();
    EXPECT_EQ(told, 1);
    work.runAll();
    ASSERT_NE(curl::library(), nullptr) << curl::loadError();
    curl::loadSoon();
    EXPECT_EQ(work.pending(), 0u) << "a second early load was queued";
    // Asked once loaded, the answer still comes on the main queue.
    curl::loadSoon([&] { ++told; });
    work.runAll();
    mainQueue().drain();
    EXPECT_EQ(told, 2);

    const auto url = URL::parse("https://user@example.com:8443/a?b#c");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->user(), "user");
}

TEST(CurlLibraryLoading, AMissingOrUnfitLibraryIsRefusedWithASentence) {
    struct Case {
        const char* soname;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"libcurl.so.4", ""},
        {"libm.so.6", "The installed libcurl is too old for this program: libcurl has no curl_global_init."},
    };
    for (const auto& c : cases) EXPECT_EQ(curl::testing::loadErrorFor(c.soname), c.error) << c.soname;

    const std::string missing = curl::testing::loadErrorFor("libpellory-absent-curl.so.4");
    EXPECT_TRUE(
        missing.starts_with("Web requests need libcurl (libpellory-absent-curl.so.4), which could not be "
                            "loaded: "))
        << missing;
    EXPECT_TRUE(missing.ends_with(".")) << missing;
    EXPECT_NE(missing.find("libpellory-absent-curl.so.4: cannot open shared object file"), std::string::npos)
        << missing;
}

}  // namespace
}  // namespace pellory::platform
