#include "PlatformKit/codeidentity/ElfImage.h"

#include <elf.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace pellory::platform::elf {
namespace {

constexpr std::size_t headerSize = sizeof(Elf64_Ehdr);
constexpr std::size_t sectionHeaderSize = sizeof(Elf64_Shdr);
// Far above what a linker writes for our programs, low enough that a hostile file costs little.
constexpr std::uint16_t maxSections = 4096;
constexpr std::uint64_t maxSectionNamesSize = 64 * 1024;

static_assert(headerSize == 64 && sectionHeaderSize == 64);

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
    return length <= total && offset <= total - length;
}

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

Section sectionAt(const std::uint8_t* p) {
    return {u32(p + offsetof(Elf64_Shdr, sh_name)), u32(p + offsetof(Elf64_Shdr, sh_type)),
            u64(p + offsetof(Elf64_Shdr, sh_offset)), u64(p + offsetof(Elf64_Shdr, sh_size))};
}

std::optional<std::vector<std::uint8_t>> contents(const ByteSource& source, const Section& section) {
    if (section.type == SHT_NOBITS || !inside(section.offset, section.size, source.size())) return std::nullopt;
    std::vector<std::uint8_t> bytes(section.size);
    if (!source.read(section.offset, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

bool MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!inside(offset, out.size(), bytes_.size())) return false;
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return true;
}

std::optional<FileSource> FileSource::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FileSource(fd, static_cast<std::uint64_t>(info.st_size));
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!inside(offset, out.size(), size_)) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a file that shrank since it was opened
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> FileSource::sha256() const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
        offset += n;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

std::optional<Header> readHeader(const ByteSource& source) {
    std::array<std::uint8_t, headerSize> bytes{};
    if (!source.read(0, bytes)) return std::nullopt;
    const std::uint8_t* p = bytes.data();
    if (std::memcmp(p, ELFMAG, SELFMAG) != 0 || p[EI_CLASS] != ELFCLASS64 || p[EI_DATA] != ELFDATA2LSB ||
        p[EI_VERSION] != EV_CURRENT)
        return std::nullopt;
    Header header;
    header.type = u16(p + offsetof(Elf64_Ehdr, e_type));
    if (header.type != ET_EXEC && header.type != ET_DYN) return std::nullopt;
    if (u32(p + offsetof(Elf64_Ehdr, e_version)) != EV_CURRENT) return std::nullopt;
    if (u16(p + offsetof(Elf64_Ehdr, e_ehsize)) != headerSize) return std::nullopt;
    header.sectionHeaderOffset = u64(p + offsetof(Elf64_Ehdr, e_shoff));
    header.sectionCount = u16(p + offsetof(Elf64_Ehdr, e_shnum));
    header.sectionNamesIndex = u16(p + offsetof(Elf64_Ehdr, e_shstrndx));
    // Files whose section header size is not ours cannot be walked with our layout.
    if (header.sectionCount != 0 && u16(p + offsetof(Elf64_Ehdr, e_shentsize)) != sectionHeaderSize)
        return std::nullopt;
    return header;
}

std::optional<std::vector<std::uint8_t>> sectionNamed(const ByteSource& source, const Header& header,
                                                      std::string_view name, std::size_t maxSize) {
    // No sections, or more than the header can count (extended numbering): nothing we read.
    if (header.sectionCount == 0 || header.sectionCount > maxSections) return std::nullopt;
    if (header.sectionNamesIndex == SHN_UNDEF || header.sectionNamesIndex >= header.sectionCount) return std::nullopt;
    const std::uint64_t tableSize = std::uint64_t{header.sectionCount} * sectionHeaderSize;
    if (!inside(header.sectionHeaderOffset, tableSize, source.size())) return std::nullopt;
    std::vector<std::uint8_t> table(tableSize);
    if (!source.read(header.sectionHeaderOffset, table)) return std::nullopt;

    const Section namesSection = sectionAt(table.data() + header.sectionNamesIndex * sectionHeaderSize);
    if (namesSection.type != SHT_STRTAB || namesSection.size > maxSectionNamesSize) return std::nullopt;
    const auto names = contents(source, namesSection);
    if (!names) return std::nullopt;

    std::optional<Section> found;
    for (std::size_t i = 0; i < header.sectionCount; ++i) {
        const Section section = sectionAt(table.data() + i * sectionHeaderSize);
        if (section.name >= names->size()) return std::nullopt;
        const auto* start = names->data() + section.name;
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, names->size() - section.name));
        if (end == nullptr) return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start)) != name)
            continue;
        if (found) return std::nullopt;  // two sections of one name: which one would be meant is unclear
        found = section;
    }
    if (!found || found->type != SHT_PROGBITS || found->size > maxSize) return std::nullopt;
    return contents(source, *found);
}

}  // namespace pellory::platform::elf
