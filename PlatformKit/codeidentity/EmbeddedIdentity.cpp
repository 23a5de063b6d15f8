#include "PlatformKit/codeidentity/EmbeddedIdentity.h"

#include <algorithm>
#include <vector>

#include "PlatformKit/codeidentity/ElfImage.h"

namespace pellory::platform {
namespace {

// Reads "key=value" and its NUL from `rest`; values are printable ASCII.
std::optional<std::string> field(std::string_view& rest, std::string_view key) {
    if (!rest.starts_with(key) || rest.substr(key.size()).empty() || rest[key.size()] != '=') return std::nullopt;
    rest.remove_prefix(key.size() + 1);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = rest.substr(0, end);
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return std::nullopt;
    rest.remove_prefix(end + 1);
    return std::string(value);
}

std::optional<EmbeddedIdentity> parseRecord(const std::vector<std::uint8_t>& bytes) {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!rest.starts_with(embeddedIdentityMagic) || rest.size() <= embeddedIdentityMagic.size() ||
        rest[embeddedIdentityMagic.size()] != '\0')
        return std::nullopt;
    rest.remove_prefix(embeddedIdentityMagic.size() + 1);
    EmbeddedIdentity identity;
    auto team = field(rest, "team");
    if (!team) return std::nullopt;
    auto identifier = field(rest, "identifier");
    if (!identifier) return std::nullopt;
    auto build = field(rest, "build");
    if (!build) return std::nullopt;
    // The section may be padded for alignment; anything else after the record is not ours.
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c == '\0'; })) return std::nullopt;
    return EmbeddedIdentity{std::move(*team), std::move(*identifier), std::move(*build)};
}

std::optional<EmbeddedIdentity> identityIn(const elf::ByteSource& source) {
    const auto header = elf::readHeader(source);
    if (!header) return std::nullopt;
    const auto section = elf::sectionNamed(source, *header, embeddedIdentitySection, maxEmbeddedIdentitySize);
    if (!section) return std::nullopt;
    return parseRecord(*section);
}

}  // namespace

std::optional<EmbeddedIdentity> readEmbeddedIdentity(const std::filesystem::path& executable) {
    const auto file = elf::FileSource::open(executable);
    if (!file) return std::nullopt;
    return identityIn(*file);
}

std::optional<EmbeddedIdentity> parseEmbeddedIdentity(std::span<const std::uint8_t> image) {
    return identityIn(elf::MemorySource(image));
}

std::optional<EmbeddedIdentity> ownEmbeddedIdentity() {
    // The link opens the file this process runs, even when its path was replaced since.
    return readEmbeddedIdentity("/proc/self/exe");
}

}  // namespace pellory::platform
