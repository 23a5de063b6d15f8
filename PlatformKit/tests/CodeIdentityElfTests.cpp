#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;
using namespace std::string_literals;

// A minimal ELF executable: header, section names, the identity record, then three section
// headers (null, names, record).
struct ElfFixture {
    std::uint16_t type = ET_DYN;
    std::string record = "PelloryCodeIdentity/1\0team=ABCDE12345\0identifier=com.example.peer\0build=1.4.2\0"s;
    std::string recordName = ".pellory_identity";
    std::uint32_t recordType = SHT_PROGBITS;

    static constexpr std::size_t namesOffset = 64;
    std::string names() const { return "\0.shstrtab\0"s + recordName + '\0'; }
    std::size_t recordOffset() const { return namesOffset + names().size(); }
    std::size_t sectionHeaders() const { return (recordOffset() + record.size() + 7) & ~std::size_t{7}; }

    std::string image() const {
        std::string bytes(sectionHeaders() + 3 * 64, '\0');
        std::memcpy(bytes.data(), ELFMAG, SELFMAG);
        bytes[EI_CLASS] = ELFCLASS64;
        bytes[EI_DATA] = ELFDATA2LSB;
        bytes[EI_VERSION] = EV_CURRENT;
        put(bytes, 16, type, 2);
        put(bytes, 18, EM_X86_64, 2);
        put(bytes, 20, EV_CURRENT, 4);
        put(bytes, 40, sectionHeaders(), 8);
        put(bytes, 52, 64, 2);
        put(bytes, 58, 64, 2);
        put(bytes, 60, 3, 2);
        put(bytes, 62, 1, 2);
        bytes.replace(namesOffset, names().size(), names());
        bytes.replace(recordOffset(), record.size(), record);
        section(bytes, 1, 1, SHT_STRTAB, namesOffset, names().size());
        section(bytes, 2, 11, recordType, recordOffset(), record.size());
        return bytes;
    }

    static void put(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    void section(std::string& bytes, int index, std::uint32_t name, std::uint32_t kind, std::uint64_t offset,
                 std::uint64_t size) const {
        const std::size_t at = sectionHeaders() + index * 64;
        put(bytes, at + 0, name, 4);
        put(bytes, at + 4, kind, 4);
        put(bytes, at + 24, offset, 8);
        put(bytes, at + 32, size, 8);
    }
};

std::optional<EmbeddedIdentity> parse(const std::string& image) {
    return parseEmbeddedIdentity({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
}

const EmbeddedIdentity fixtureIdentity{"ABCDE12345", "com.example.peer", "1.4.2"};

TEST(CodeIdentityElfTest, RecordIsReadFromMemoryAndFromFile) {
    TemporaryHome home;
    for (std::uint16_t type : {ET_DYN, ET_EXEC}) {
        ElfFixture fixture;
        fixture.type = type;
        EXPECT_EQ(parse(fixture.image()), fixtureIdentity) << type;
        const fs::path file = home.path() / "peer";
        testing::writeFixtureFile(file, fixture.image());
        EXPECT_EQ(readEmbeddedIdentity(file), fixtureIdentity) << type;
    }

    ElfFixture noTeam;
    noTeam.record = "PelloryCodeIdentity/1\0team=\0identifier=com.example.peer\0build=7\0\0\0\0"s;  // padded
    EXPECT_EQ(parse(noTeam.image()), (EmbeddedIdentity{"", "com.example.peer", "7"}));
}

TEST(CodeIdentityElfTest, EveryTruncationIsRefused) {
    const std::string image = ElfFixture().image();
    for (std::size_t size = 0; size < image.size(); ++size)
        EXPECT_EQ(parse(image.substr(0, size)), std::nullopt) << size;
}

TEST(CodeIdentityElfTest, MalformedFilesAreRefused) {
    const ElfFixture base;
    const std::size_t headers = base.sectionHeaders();
    const std::size_t names = headers + 64, record = headers + 128;
    using Patch = std::function<void(std::string&)>;
    auto set = [](std::size_t offset, std::uint64_t value, int width) -> Patch {
        return [=](std::string& bytes) { ElfFixture::put(bytes, offset, value, width); };
    };
    const std::vector<std::pair<std::string, Patch>> cases = {
        {"bad magic", set(1, 'X', 1)},
        {"32-bit", set(EI_CLASS, ELFCLASS32, 1)},
        {"big-endian", set(EI_DATA, ELFDATA2MSB, 1)},
        {"identification version", set(EI_VERSION, 0, 1)},
        {"relocatable object", set(16, ET_REL, 2)},
        {"core file", set(16, ET_CORE, 2)},
        {"file version", set(20, 0, 4)},
        {"header size", set(52, 52, 2)},
        {"section header size", set(58, 40, 2)},
        {"no sections", set(60, 0, 2)},
        {"too many sections", set(60, 5000, 2)},
        {"section table past the end", set(60, 4, 2)},
        {"names index undefined", set(62, SHN_UNDEF, 2)},
        {"names index out of range", set(62, 3, 2)},
        {"names index extended", set(62, SHN_XINDEX, 2)},
        {"section table offset past the end", set(40, headers + 8, 8)},
        {"section table offset wraps", set(40, ~std::uint64_t{0} - 63, 8)},
        {"names not a string table", set(names + 4, SHT_PROGBITS, 4)},
        {"names offset wraps", set(names + 24, ~std::uint64_t{0} - 7, 8)},
        {"names size wraps", set(names + 32, ~std::uint64_t{0}, 8)},
        {"name offset outside the names", set(record, 1000, 4)},
        {"name without its end", set(names + 32, base.names().size() - 1, 8)},
        {"record has no bits", set(record + 4, SHT_NOBITS, 4)},
        {"record past the end", set(record + 24, headers + 100, 8)},
        {"record offset wraps", set(record + 24, ~std::uint64_t{0} - 3, 8)},
        {"two records", set(names, 11, 4)},
        {"no record", set(record, 1, 4)},
    };
    for (const auto& [name, patch] : cases) {
        std::string image = base.image();
        patch(image);
        EXPECT_EQ(parse(image), std::nullopt) << name;
    }
}

TEST(CodeIdentityElfTest, MalformedRecordsAreRefused) {
    const std::vector<std::pair<std::string, std::string>> records = {
        {"wrong magic", "PelloryCodeIdentity/2\0team=\0identifier=a\0build=1\0"s},
        {"magic without its NUL", "PelloryCodeIdentity/1team=\0identifier=a\0build=1\0"s},
        {"missing build", "PelloryCodeIdentity/1\0team=\0identifier=a\0"s},
        {"fields out of order", "PelloryCodeIdentity/1\0identifier=a\0team=\0build=1\0"s},
        {"key without value", "PelloryCodeIdentity/1\0team\0identifier=a\0build=1\0"s},
        {"control character", "PelloryCodeIdentity/1\0team=\0identifier=a\nb\0build=1\0"s},
        {"not ASCII", "PelloryCodeIdentity/1\0team=\0identifier=\xc3\xa9\0build=1\0"s},
        {"unterminated build", "PelloryCodeIdentity/1\0team=\0identifier=a\0build=1"s},
        {"trailing data", "PelloryCodeIdentity/1\0team=\0identifier=a\0build=1\0x"s},
        {"empty", ""s},
    };
    for (const auto& [name, record] : records) {
        ElfFixture fixture;
        fixture.record = record;
        EXPECT_EQ(parse(fixture.image()), std::nullopt) << name;
    }
    const std::string valid = "PelloryCodeIdentity/1\0team=\0identifier=a\0build=1\0"s;
    ElfFixture largest;
    largest.record = valid + std::string(maxEmbeddedIdentitySize - valid.size(), '\0');
    EXPECT_EQ(parse(largest.image()), (EmbeddedIdentity{"", "a", "1"}));
    largest.record += '\0';
    EXPECT_EQ(parse(largest.image()), std::nullopt);

    ElfFixture otherName;
    otherName.recordName = ".pellory_identitx";
    EXPECT_EQ(parse(otherName.image()), std::nullopt);
}

TEST(CodeIdentityElfTest, FilesThatAreNotExecutablesHaveNoRecordOrExecutableDigest) {
    TemporaryHome home;
    const fs::path text = home.path() / "notes.txt";
    testing::writeFixtureFile(text, "#!/bin/sh\necho hello\n");
    const fs::path fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading must not wait for a writer
    for (const fs::path& path : {text, fifo, home.path(), home.path() / "missing"}) {
        EXPECT_EQ(readEmbeddedIdentity(path), std::nullopt) << path;
        EXPECT_EQ(sha256OfExecutable(path), std::nullopt) << path;
    }
    EXPECT_TRUE(sha256OfFile(text).has_value());
    EXPECT_EQ(sha256OfFile(fifo), std::nullopt);

    const fs::path executable = home.path() / "peer";
    testing::writeFixtureFile(executable, ElfFixture().image());
    EXPECT_EQ(sha256OfExecutable(executable), sha256OfFile(executable));
}

TEST(CodeIdentityElfTest, ThisProgramDeclaresNoRecord) {
    EXPECT_EQ(ownEmbeddedIdentity(), std::nullopt);
    EXPECT_TRUE(sha256OfExecutable("/proc/self/exe").has_value());
}

}  // namespace
}  // namespace pellory::platform
