#pragma once
// Reading the few parts of an ELF file that code identity needs. The file is outside input: every
// offset and size is checked against the file and against fixed bounds before it is used.
// Only 64-bit little-endian files are understood; anything else reads as "not an executable".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellory::platform::elf {

// Bytes at offsets, from an open file or from memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the range is not wholly inside the source.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A regular file opened once, so that every later read and the digest see the same file even
// when the path is replaced meanwhile.
class FileSource final : public ByteSource {
public:
    // Nothing when the path cannot be opened or is not a regular file (a FIFO never blocks us).
    static std::optional<FileSource> open(const std::filesystem::path& path);
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    // Lower-case hexadecimal SHA-256 of the whole file; nothing on a read failure.
    std::optional<std::string> sha256() const;

private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

struct Header {
    std::uint16_t type = 0;
    std::uint64_t sectionHeaderOffset = 0;
    std::uint16_t sectionCount = 0;
    std::uint16_t sectionNamesIndex = 0;
};

// The header of a 64-bit little-endian executable or position-independent executable.
std::optional<Header> readHeader(const ByteSource& source);

// The contents of the first section called `name`, at most `maxSize` bytes; nothing when there is
// no such section or the file is malformed anywhere on the way to it.
std::optional<std::vector<std::uint8_t>> sectionNamed(const ByteSource& source, const Header& header,
                                                      std::string_view name, std::size_t maxSize);

}  // namespace pellory::platform::elf
