#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PlatformKit/defaults/Defaults.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;

PropertyDictionary fileContents(const std::string& domain) {
    files::flushWrites();
    auto bytes = files::readFile(Defaults::fileForDomain(domain), files::largestOwnFile);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().description());
    if (!bytes) return {};
    auto decoded = decodePropertyList(Bytes(bytes->begin(), bytes->end()));
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
    return decoded.value_or(PropertyDictionary{});
}

using WriteFault = files::testing::ScopedWriteFault;

PropertyDictionary everyKind() {
    return {
        {"flag", true},
        {"off", false},
        {"count", std::int64_t{42}},
        {"negative", std::int64_t{-7}},
        {"smallest", std::numeric_limits<std::int64_t>::min()},
        {"largest", std::numeric_limits<std::int64_t>::max()},
        {"wholeReal", 42.0},
        {"ratio", 0.1},
        {"text", "Grüße ✓ 😀"},
        {"empty", ""},
        {"blob", Bytes{0, 1, 0, 255}},
        {"when", PropertyDate{123456.789123456}},
        {"before2001", PropertyDate{-0.25}},
        {"farFuture", PropertyDate{63113904000.0}},
        {"list", PropertyArray{1, "two", 3.5, PropertyArray{}}},
        {"nested", PropertyDictionary{{"inner", PropertyDictionary{{"k", false}}}, {"n", 1}}},
    };
}

TEST(DefaultsTest, EveryKindSurvivesTheFileExactly) {
    TemporaryHome home;
    Defaults defaults("com.example.kinds");
    for (const auto& [key, value] : everyKind()) ASSERT_TRUE(defaults.set(key, value)) << key;

    // Another process reads the file: the same values, each of the same kind.
    EXPECT_EQ(fileContents("com.example.kinds"), everyKind());
    defaults.reloadFromDisk();
    EXPECT_EQ(defaults.dictionaryRepresentation(), everyKind());
    EXPECT_TRUE(defaults.object("count")->is<std::int64_t>());
    EXPECT_TRUE(defaults.object("wholeReal")->is<double>());
    EXPECT_TRUE(defaults.object("flag")->is<bool>());

    const fs::path file = Defaults::fileForDomain("com.example.kinds");
    EXPECT_EQ(file, home.path() / ".config/pellory/preferences/com.example.kinds.plist");
    EXPECT_EQ(files::readFile(file, files::largestOwnFile)->substr(0, 8), "bplist00");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(DefaultsTest, InstancesOfOneDomainShareState) {
    TemporaryHome home;
    Defaults first("com.example.shared");
    Defaults second("com.example.shared");
    Defaults other("com.example.other");

    ASSERT_TRUE(first.set("volume", 3));
    EXPECT_EQ(second.integer("volume"), 3);
    EXPECT_FALSE(other.object("volume"));

    ASSERT_TRUE(second.remove("volume"));
    EXPECT_FALSE(first.object("volume"));
    EXPECT_TRUE(fileContents("com.example.shared").empty());
    EXPECT_TRUE(second.remove("never-set"));

    ASSERT_TRUE(Defaults::standard()->set("seen", true));
    EXPECT_EQ(Defaults("com.veskor.pellory").boolean("seen"), true);
}

TEST(DefaultsTest, ConcurrentWritersLeaveEveryValueInTheFile) {
    TemporaryHome home;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer)
        writers.emplace_back([writer] {
            Defaults defaults("com.example.concurrent");
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(defaults.set(fmt::format("{}-{}", writer, i), i));
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(fileContents("com.example.concurrent").size(), 20u);
}

TEST(DefaultsTest, ReloadReadsWhatAnotherWriterLeft) {
    TemporaryHome home;
    Defaults defaults("com.example.reload");
    ASSERT_TRUE(defaults.set("a", 1));
    auto bytes = encodeBinaryPropertyList({{"b", "from elsewhere"}});
    ASSERT_TRUE(bytes);
    // Written after the save of "a", as another program would.
    files::writeSoon(Defaults::fileForDomain("com.example.reload"), std::string(bytes->begin(), bytes->end()));
    files::flushWrites();
    EXPECT_EQ(defaults.integer("a"), 1);  // memory until asked to reload
    Defaults("com.example.reload").reloadFromDisk();
    EXPECT_FALSE(defaults.object("a"));
    EXPECT_EQ(defaults.string("b"), "from elsewhere");
}

// A pipe in place of the preferences would hang the start and a huge file would fill memory: each
// is moved aside, said through movedAside(), and the domain starts afresh and saves again.
TEST(DefaultsTest, PipeOrOversizeFileIsMovedAsideWithoutWaiting) {
    TemporaryHome home;
    const fs::path file = Defaults::fileForDomain("com.example.unsuitable");
    ASSERT_TRUE(files::createDirectories(file.parent_path()));
    const fs::path aside = file.string() + ".corrupt";
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "an oversize file");
        fs::remove(aside);
        if (pipe) {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            std::ofstream(file, std::ios::binary) << "bplist00";
            fs::resize_file(file, files::largestOwnFile + 1);
        }
        Defaults defaults("com.example.unsuitable");
        defaults.reloadFromDisk();
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
        EXPECT_EQ(defaults.movedAside(), aside);
        EXPECT_EQ(fs::status(aside).type(), pipe ? fs::file_type::fifo : fs::file_type::regular);
        ASSERT_TRUE(defaults.set("fresh", true));
        EXPECT_EQ(fileContents("com.example.unsuitable"), (PropertyDictionary{{"fresh", true}}));
        fs::remove(file);
    }
}

TEST(DefaultsTest, UnreadableFileIsMovedAsideWithItsBytes) {
    TemporaryHome home;
    const fs::path file = Defaults::fileForDomain("com.example.corrupt");
    const fs::path folder = file.parent_path();
    ASSERT_TRUE(files::createDirectories(folder));
    const std::string garbage = "bplist00 this is not a property list \x01\x02";
    std::ofstream(file, std::ios::binary) << garbage;
    std::ofstream(folder / "com.example.corrupt.plist.corrupt") << "an older one";

    Defaults defaults("com.example.corrupt");
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    EXPECT_EQ(files::readFile(folder / "com.example.corrupt.plist.corrupt-2", files::largestOwnFile).value(), garbage);
    EXPECT_EQ(files::readFile(folder / "com.example.corrupt.plist.corrupt", files::largestOwnFile).value(),
              "an older one");

    ASSERT_TRUE(defaults.set("fresh", true));
    EXPECT_EQ(fileContents("com.example.corrupt"), (PropertyDictionary{{"fresh", true}}));

    // A plist whose top level is not a dictionary is just as unusable.
    auto array = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array/></plist>)";
    std::ofstream(file, std::ios::trunc) << array;
    defaults.reloadFromDisk();
    EXPECT_FALSE(defaults.object("fresh"));
    EXPECT_EQ(files::readFile(folder / "com.example.corrupt.plist.corrupt-3", files::largestOwnFile).value(), array);
}

TEST(DefaultsTest, TypedReadsGiveNothingForOtherKinds) {
    TemporaryHome home;
    Defaults defaults("com.example.typed");
    for (const auto& [key, value] : PropertyDictionary{{"int", 5},
                                                       {"whole", 3.0},
                                                       {"fraction", 3.5},
                                                       {"huge", 1e300},
                                                       {"digits", "42"},
                                                       {"bool", true},
                                                       {"texts", PropertyArray{"a", "b"}},
                                                       {"mixed", PropertyArray{"a", 1}},
                                                       {"blob", Bytes{1}},
                                                       {"dict", PropertyDictionary{{"k", 1}}}})
        ASSERT_TRUE(defaults.set(key, value));

    EXPECT_EQ(defaults.integer("int"), 5);
    EXPECT_EQ(defaults.integer("whole"), 3);
    EXPECT_EQ(defaults.integer("fraction"), std::nullopt);
    EXPECT_EQ(defaults.integer("huge"), std::nullopt);
    EXPECT_EQ(defaults.integer("digits"), std::nullopt);
    EXPECT_EQ(defaults.integer("bool"), std::nullopt);
    EXPECT_EQ(defaults.integer("absent"), std::nullopt);

    EXPECT_EQ(defaults.real("int"), 5.0);
    EXPECT_EQ(defaults.real("fraction"), 3.5);
    EXPECT_EQ(defaults.real("digits"), std::nullopt);
    EXPECT_EQ(defaults.real("bool"), std::nullopt);

    EXPECT_EQ(defaults.boolean("bool"), true);
    EXPECT_EQ(defaults.boolean("int"), std::nullopt);
    EXPECT_EQ(defaults.string("digits"), "42");
    EXPECT_EQ(defaults.string("blob"), std::nullopt);
    EXPECT_EQ(defaults.data("blob"), (Bytes{1}));
    EXPECT_EQ(defaults.data("digits"), std::nullopt);
    EXPECT_EQ(defaults.stringArray("texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(defaults.stringArray("mixed"), std::nullopt);
    EXPECT_EQ(defaults.stringArray("digits"), std::nullopt);
    EXPECT_EQ(defaults.dictionary("dict"), (PropertyDictionary{{"k", 1}}));
    EXPECT_EQ(defaults.dictionary("texts"), std::nullopt);
}

TEST(DefaultsTest, FailedWriteKeepsMemoryAndLeavesTheFile) {
    TemporaryHome home;
    Defaults defaults("com.example.full");
    ASSERT_TRUE(defaults.set("kept", 1));
    ASSERT_TRUE(defaults.synchronize());
    {
        WriteFault fault(0);
        // The write comes later; its failure is kept for whoever synchronizes.
        ASSERT_TRUE(defaults.set("lost", 2));
        auto result = defaults.synchronize();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, FileError::Kind::ioFailure);
        EXPECT_EQ(defaults.integer("lost"), 2);
    }
    EXPECT_EQ(fileContents("com.example.full"), (PropertyDictionary{{"kept", 1}}));
    ASSERT_TRUE(defaults.set("later", 3));
    EXPECT_EQ(fileContents("com.example.full"), (PropertyDictionary{{"kept", 1}, {"lost", 2}, {"later", 3}}));
    EXPECT_TRUE(defaults.synchronize());
}

// Holds the file writer at its first write until released, so that a test knows what queued behind it.
struct HeldWriter {
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline bool open = false;
    static inline bool held = false;
    static inline std::atomic<int> written{0};
    HeldWriter() {
        open = false;
        held = false;
        written = 0;
        files::testing::setWriteStageHook([](files::testing::WriteStage stage, const fs::path&) {
            if (stage == files::testing::WriteStage::synced) ++written;
            if (stage != files::testing::WriteStage::created) return;
            std::unique_lock lock(mutex);
            held = true;
            released.notify_all();
            released.wait(lock, [] { return open; });
        });
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        released.wait(lock, [] { return held; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
    ~HeldWriter() {
        release();
        files::flushWrites();
        files::testing::setWriteStageHook(nullptr);
    }
};

TEST(DefaultsTest, MemoryTakesABurstAtOnceAndTheFileTheLastStateInFewWrites) {
    TemporaryHome home;
    ManualMainLoop main;
    Defaults defaults("com.example.burst");
    HeldWriter writer;
    // Twenty assignments on the main thread, as typing into a field does; none of them waits.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(defaults.set("text", std::string(static_cast<std::size_t>(i), 'x')));
        EXPECT_EQ(defaults.string("text")->size(), static_cast<std::size_t>(i));
        if (i == 1) writer.waitUntilHeld();
    }
    ASSERT_TRUE(defaults.remove("text"));
    ASSERT_TRUE(defaults.set("count", 20));
    writer.release();
    EXPECT_EQ(fileContents("com.example.burst"), (PropertyDictionary{{"count", 20}}));
    // The first write, held while the rest queued, and one more for all of them.
    EXPECT_EQ(writer.written.load(), 2);
}

TEST(DefaultsTest, TextsTheFileCannotCarryAreRefused) {
    TemporaryHome home;
    Defaults defaults("com.example.texts");
    for (const PropertyValue& bad : {PropertyValue(std::string("a\0b", 3)), PropertyValue(std::string("\xff\xfe")),
                                     PropertyValue(PropertyArray{std::string("\xed\xa0\x80")})}) {
        auto result = defaults.set("bad", bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, FileError::Kind::invalidData);
        EXPECT_FALSE(defaults.object("bad"));
    }
    EXPECT_FALSE(defaults.set(std::string("key\0", 4), 1));
    EXPECT_TRUE(defaults.set("good", "fine"));
    EXPECT_EQ(fileContents("com.example.texts"), (PropertyDictionary{{"good", "fine"}}));
}

// A binary property list of the given objects, object 0 the top level; offsets and references
// are one byte, so the objects must stay small.
std::string binaryList(const std::vector<std::string>& objects) {
    std::string list = "bplist00";
    std::string offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<char>(list.size()));
        list += object;
    }
    const auto table = list.size();
    list += offsets;
    list += std::string(6, '\0') + "\x01\x01";
    for (std::uint64_t field : {std::uint64_t{objects.size()}, std::uint64_t{0}, std::uint64_t{table}})
        for (int shift = 56; shift >= 0; shift -= 8) list.push_back(static_cast<char>(field >> shift));
    return list;
}

// A one-entry dictionary: the key object, then the value object.
std::string oneEntry(const std::string& key, const std::string& value) {
    return binaryList({std::string("\xd1\x01\x02", 3), key, value});
}

TEST(DefaultsTest, DamagedFilesAreRefusedWithoutAborting) {
    const std::string asciiKey("\x51k", 2);
    const std::string asciiValue("\x51v", 2);
    const struct {
        const char* what;
        std::string list;
        std::string error;
    } cases[] = {
        // libplist asserts on a key whose UTF-16 holds U+0000 when asked for it as a C string.
        {"UTF-16 key with NUL", oneEntry(std::string("\x63\0a\0\0\0b", 7), asciiValue),
         "A text holds a NUL character."},
        {"UTF-16 text with NUL", oneEntry(asciiKey, std::string("\x62\0v\0\0", 5)), "A text holds a NUL character."},
        {"ASCII text not UTF-8", oneEntry(asciiKey, std::string("\x52\xff\xfe", 3)), "A text is not valid UTF-8."},
        {"ASCII key not UTF-8", oneEntry(std::string("\x51\xc3", 2), asciiValue), "A text is not valid UTF-8."},
    };
    for (const auto& c : cases) {
        auto decoded = decodePropertyList(Bytes(c.list.begin(), c.list.end()));
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.error(), c.error) << c.what;
    }

    // Keys are read through their XML form, so what that form escapes must come back unchanged.
    for (const std::string key : {"a<b>&c", "&amp;", "</key>", "\"'\t\x01", "é😀", ""}) {
        auto encoded = encodeBinaryPropertyList({{key, 1}});
        ASSERT_TRUE(encoded) << key;
        EXPECT_EQ(decodePropertyList(*encoded), (PropertyDictionary{{key, 1}})) << key;
    }
}

TEST(DefaultsTest, FileWithANulKeyIsMovedAsideAtLaunch) {
    TemporaryHome home;
    const fs::path file = Defaults::fileForDomain("com.example.nulkey");
    ASSERT_TRUE(files::createDirectories(file.parent_path()));
    const std::string damaged = oneEntry(std::string("\x63\0a\0\0\0b", 7), std::string("\x51v", 2));
    std::ofstream(file, std::ios::binary) << damaged;

    Defaults defaults("com.example.nulkey");
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    EXPECT_EQ(files::readFile(fs::path(file.string() + ".corrupt"), files::largestOwnFile).value(), damaged);
    ASSERT_TRUE(defaults.set("fresh", true));
    EXPECT_EQ(fileContents("com.example.nulkey"), (PropertyDictionary{{"fresh", true}}));
}

TEST(DefaultsTest, DecodesXMLPropertyLists) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>n</key><integer>-12</integer>
  <key>r</key><real>2.5</real>
  <key>b</key><false/>
  <key>s</key><string>x &amp; y</string>
  <key>d</key><date>2001-01-01T00:01:00Z</date>
  <key>a</key><array><string>one</string></array>
</dict></plist>)";
    auto decoded = decodePropertyList(Bytes(xml.begin(), xml.end()));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, (PropertyDictionary{{"n", -12},
                                            {"r", 2.5},
                                            {"b", false},
                                            {"s", "x & y"},
                                            {"d", PropertyDate{60}},
                                            {"a", PropertyArray{"one"}}}));

    for (const std::string bad : {"", "garbage", "bplist00", "<plist><dict><key>a</key></plist>"})
        EXPECT_FALSE(decodePropertyList(Bytes(bad.begin(), bad.end()))) << bad;
}

TEST(DefaultsTest, DomainsMustBePlainFileNames) {
    TemporaryHome home;
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../escape", "a/b", std::string("a\0b", 3)}) {
        EXPECT_FALSE(Defaults::isValidDomain(bad));
        EXPECT_THROW(Defaults{bad}, std::invalid_argument);
    }
    EXPECT_TRUE(Defaults::isValidDomain("com.example.app"));
}

}  // namespace
}  // namespace pellory::platform
