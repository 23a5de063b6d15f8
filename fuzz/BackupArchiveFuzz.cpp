// A backup file as the user hands it over: reading fails only with the reader's three errors, and
// whatever reads writes back to a file that reads as the same archive, unreadable bindings kept.
#include <cstdint>
#include <string_view>

#include "backup/Archive.h"
#include "backup/ArchiveBuilder.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;
using namespace pellory::backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = ArchiveFile::decode(bytes);
    if (!decoded) {
        using Kind = ArchiveError::Kind;
        const Kind kind = decoded.error().kind;
        FUZZ_CHECK(kind == Kind::notAnArchive || kind == Kind::damaged || kind == Kind::fromANewerVersion);
        FUZZ_CHECK(kind != Kind::fromANewerVersion || decoded.error().version >= 2);
        return 0;
    }
    FUZZ_CHECK(decoded->format == Archive::magic && decoded->version <= Archive::currentVersion);

    // The file keeps whole seconds, so the date may only lose its fraction.
    const auto again = ArchiveFile::decode(ArchiveFile::encode(*decoded));
    FUZZ_CHECK(again.has_value());
    Archive expected = *decoded;
    expected.createdAt = std::chrono::floor<std::chrono::seconds>(expected.createdAt);
    Archive reread = *again;
    reread.createdAt = std::chrono::floor<std::chrono::seconds>(reread.createdAt);
    FUZZ_CHECK(reread == expected);
    FUZZ_CHECK(reread.contents() == expected.contents() && reread.skippedBindings() == expected.skippedBindings());

    // A settings blob from anywhere lists its keys or none, and never crashes the reader. No key
    // derivation here: its cost is the envelope's to declare.
    if (decoded->settings) (void)SettingsSnapshot::keys(*decoded->settings);
    (void)BackupPlan::offered(decoded->contents());
    return 0;
}
