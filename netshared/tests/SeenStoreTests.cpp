#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "netshared/ResolverCache.h"
#include "netshared/SeenStore.h"

namespace pellory::net {
namespace {

const AppKey curl{"/usr/bin/curl", "curl"};

TEST(SeenStore, DigestIsTheFirstEightBytesOfSHA256OfTheLowerCasedHost) {
    EXPECT_EQ(SeenStore::digest("abc"), 13436514500253700074ull);
    EXPECT_EQ(SeenStore::digest("ABC"), 0xBA7816BF8F01CFEAull);
    EXPECT_EQ(SeenStore::digest("ÄBC"), SeenStore::digest("äbc"));
}

TEST(SeenStore, RecordsNewThenKnownAndMovesLastSeen) {
    SeenStore store;
    EXPECT_FALSE(store.knowsApp(curl));
    EXPECT_TRUE(store.record("Example.ORG", curl, 10));
    EXPECT_FALSE(store.record("example.org", curl, 20));
    EXPECT_EQ(store.apps.at(curl.executablePath).lastSeen, 20);
    EXPECT_TRUE(store.knows("EXAMPLE.org", curl));
    EXPECT_EQ(store.hostCount(curl), 1u);
    EXPECT_TRUE(store.knowsApp({"/usr/bin/curl", "other"}));
    store.forget(curl);
    EXPECT_EQ(store.appCount(), 0u);
}

TEST(SeenStore, HostsAreBoundedNewestKept) {
    SeenStore store;
    for (int i = 0; i < 4097; ++i) store.record("h" + std::to_string(i), curl, i);
    EXPECT_EQ(store.hostCount(curl), 4096u);
    EXPECT_FALSE(store.knows("h0", curl));
    EXPECT_EQ(store.apps.at(curl.executablePath).hosts.back(), SeenStore::digest("h4096"));

    // A longer list read from a file is cut only by the next new host.
    SeenStore read;
    for (std::uint64_t i = 0; i < 5000; ++i) read.apps["/x"].hosts.push_back(i);
    read.apps["/x"].hosts.push_back(SeenStore::digest("dup"));
    EXPECT_FALSE(read.record("dup", {"/x", ""}, 2));
    EXPECT_EQ(read.hostCount({"/x", ""}), 5001u);
    EXPECT_TRUE(read.record("new", {"/x", ""}, 3));
    const auto& hosts = read.apps["/x"].hosts;
    EXPECT_EQ(hosts.size(), 4096u);
    EXPECT_EQ(hosts.front(), 906u);  // the newest 4095 of the 5001 read, then the new one
    EXPECT_EQ(hosts.back(), SeenStore::digest("new"));
}

TEST(SeenStore, ProgramsAreBoundedOldestEvictedOnlyOnNewHosts) {
    SeenStore store;
    const int kept = static_cast<int>(SeenStore::appsKept);
    for (int i = 0; i < kept; ++i) store.record("h", {"/p" + std::to_string(i), ""}, 100 + i);
    store.record("h", {"/p0", ""}, 5000);  // known host: moves lastSeen, never evicts
    EXPECT_EQ(store.appCount(), SeenStore::appsKept);
    EXPECT_TRUE(store.record("h", {"/p" + std::to_string(kept), ""}, 5001));
    EXPECT_EQ(store.appCount(), SeenStore::appsKept);
    EXPECT_TRUE(store.knowsApp({"/p0", ""}));
    EXPECT_FALSE(store.knowsApp({"/p1", ""}));

    // A program recorded with a clock behind every other record is still the one kept.
    EXPECT_TRUE(store.record("h", {"/late", ""}, 1));
    EXPECT_TRUE(store.knowsApp({"/late", ""}));
    EXPECT_EQ(store.appCount(), SeenStore::appsKept);

    store.forgetEverything();
    EXPECT_EQ(store.appCount(), 0u);
    EXPECT_EQ(store.version, 1);
}

TEST(SeenStoreFile, RoundTripsFullRangeDigestsAndForeignVersions) {
    SeenStore store;
    store.version = 7;
    store.apps["/usr/bin/curl"] = {{0, 18446744073709551615ull, 9007199254740993ull}, 1700000000.5};
    const std::string text = encodeSeenStore(store);
    EXPECT_NE(text.find(R"("\/usr\/bin\/curl")"), std::string::npos);
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(decodeSeenStore(text), store);
    EXPECT_EQ(decodeSeenStore(R"({ "version": 1, "apps": {}, "other": [] })"), SeenStore{});
}

TEST(SeenStoreFile, KeepsAPathThatIsNotUTF8ByteForByte) {
    // The second path is what the first reads as: both must come back, each as itself.
    const AppKey stray{"/opt/tool\xff/run\xc3", "run"};
    const AppKey lookalike{"/opt/tool\\xff/run\\xc3", "run"};
    SeenStore store;
    store.record("example.org", stray, 10);
    store.record("example.net", lookalike, 11);
    const std::string text = encodeSeenStore(store);
    EXPECT_TRUE(nlohmann::json::accept(text));

    auto read = decodeSeenStore(text);
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(*read, store);
    EXPECT_TRUE(read->knows("example.org", stray));
    EXPECT_FALSE(read->knows("example.net", stray));
    EXPECT_TRUE(read->knows("example.net", lookalike));

    // A file written before paths were kept exactly still reads, its keys as they are.
    auto old = decodeSeenStore(R"({"apps":{"\/opt\/tool\ufffd":{"hosts":[1],"lastSeen":2}},"version":1})");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->apps.begin()->first, "/opt/tool\xef\xbf\xbd");
}

TEST(SeenStoreFile, RejectsAnyBrokenRuleWithASentence) {
    const std::string_view cases[] = {
        "plain text",
        "[]",
        R"({"apps":{}})",
        R"({"version":1})",
        R"({"schemaVersion":1,"apps":{}})",
        R"({"apps":{},"version":1.5})",
        R"({"apps":{"/a":{"lastSeen":1}},"version":1})",
        R"({"apps":{"/a":{"hosts":[],"lastSeen":"x"}},"version":1})",
        R"({"apps":{"/a":{"hosts":[1.5],"lastSeen":1}},"version":1})",
        R"({"apps":{"/a":{"hosts":[-1],"lastSeen":1}},"version":1})",
        R"({"apps":{"/a":{"hosts":[18446744073709551616],"lastSeen":1}},"version":1})",
        R"({"apps":{"/a":{"hosts":["1"],"lastSeen":1}},"version":1})",
        R"({"apps":{"/a":[]},"version":1})",
        R"({"apps":{"/a":{"hosts":[],"lastSeen":1,"pathHex":"2f4"}},"version":1})",
        R"({"apps":{"/a":{"hosts":[],"lastSeen":1,"pathHex":"2F61"}},"version":1})",
        R"({"apps":{"/a":{"hosts":[],"lastSeen":1,"pathHex":47}},"version":1})",
    };
    for (auto text : cases) {
        auto decoded = decodeSeenStore(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_FALSE(decoded.error().description().empty());
        EXPECT_EQ(decoded.error().description().back(), '.') << text;
    }
}

TEST(ResolverCache, LifetimesAndPrivateAddresses) {
    ResolverCache cache;
    EXPECT_FALSE(cache.needsLookup("10.0.0.1", 0));
    EXPECT_FALSE(cache.needsLookup("::1", 0));
    EXPECT_TRUE(cache.needsLookup("192.0.2.1", 0));
    cache.store(std::string("host.example"), "192.0.2.1", 0);
    cache.store(std::nullopt, "192.0.2.2", 0);
    EXPECT_FALSE(cache.needsLookup("192.0.2.1", 21599));
    EXPECT_EQ(cache.label("192.0.2.1", 21599), "host.example");
    EXPECT_EQ(cache.label("192.0.2.2", 1), "192.0.2.2");
    auto miss = cache.lookup("192.0.2.2", 599);
    ASSERT_TRUE(miss);
    EXPECT_FALSE(*miss);
    EXPECT_FALSE(cache.lookup("192.0.2.2", 600));  // expired exactly at `expires`, and removed
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_TRUE(cache.needsLookup("192.0.2.1", 21600));
    EXPECT_EQ(cache.count(), 0u);
}

TEST(ResolverCache, EvictsTheLeastRecentlyUsed) {
    ResolverCache cache;
    for (int i = 0; i < 4096; ++i) cache.store(std::nullopt, "a" + std::to_string(i), i * 0.01);
    cache.lookup("a0", 50);  // now the most recent
    cache.store(std::nullopt, "new", 51);
    EXPECT_EQ(cache.count(), 4096u);
    EXPECT_TRUE(cache.lookup("a0", 52));
    EXPECT_FALSE(cache.lookup("a1", 52));
    EXPECT_TRUE(cache.lookup("new", 52));
}

}  // namespace
}  // namespace pellory::net
