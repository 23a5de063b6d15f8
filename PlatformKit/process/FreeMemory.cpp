#include "PlatformKit/process/FreeMemory.h"

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/system/ProcFiles.h"

namespace pellory::platform {

void giveBackFreeMemory() {
    expectOffMainThread("giving free memory back");
    ::malloc_trim(0);
    // malloc_trim leaves the top of a worker thread's arena alone; a large enough free in the
    // calling thread's arena makes the allocator trim that top too.
    // (Volatile, so the compiler keeps the pair.)
    void* volatile block = std::malloc(96 * 1024);
    std::free(block);
}

void keepAllocatorThresholds() {
    constexpr int threshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, threshold);
    ::mallopt(M_TRIM_THRESHOLD, threshold);
}

namespace {

std::optional<std::uintptr_t> hexAddress(std::string_view text) {
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The fields of a mapping's first line: range, permissions, offset, device, inode, path.
struct MappingLine {
    ReadOnlyFileRange range;
    std::string_view permissions;
    std::string_view path;
};

std::optional<MappingLine> mappingLine(std::string_view line) {
    MappingLine mapping;
    std::string_view rest = line;
    const auto field = [&rest]() -> std::string_view {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return {};
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        const auto value = rest.substr(0, end);
        rest.remove_prefix(end);
        return value;
    };
    const auto range = field();
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto begin = hexAddress(range.substr(0, dash));
    const auto end = hexAddress(range.substr(dash + 1));
    if (!begin || !end || *end <= *begin) return std::nullopt;
    mapping.range = {*begin, *end};
    mapping.permissions = field();
    if (mapping.permissions.size() != 4) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (field().empty()) return std::nullopt;
    mapping.path = system::trimmed(rest);
    return mapping;
}

bool readOnlyPrivateFile(const MappingLine& mapping) {
    const auto& p = mapping.permissions;
    if (p[0] != 'r' || p[1] != '-' || p[3] != 'p') return false;
    if (!mapping.path.starts_with('/') || mapping.path.starts_with("/dev/")) return false;
    return !mapping.path.ends_with(" (deleted)");
}

bool hasFlag(std::string_view flags, std::string_view flag) {
    while (!flags.empty()) {
        const auto end = std::min(flags.find(' '), flags.size());
        if (flags.substr(0, end) == flag) return true;
        flags.remove_prefix(std::min(end + 1, flags.size()));
    }
    return false;
}

// The loaded objects' segments the loader never writes: code and read-only data. The tables it
// relocates lie in writable segments (made read-only after), so even an object loading meanwhile
// keeps its written pages.
struct SegmentWalk {
    std::vector<ReadOnlyFileRange> segments;
    std::uintptr_t page = 0;
};

int addUnwrittenSegments(dl_phdr_info* info, size_t, void* data) {
    auto& walk = *static_cast<SegmentWalk*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0) continue;
        const auto begin = info->dlpi_addr + header.p_vaddr;
        // Only whole pages: a page the segment shares with a writable one stays.
        const auto first = (begin + walk.page - 1) / walk.page * walk.page;
        const auto last = (begin + header.p_filesz) / walk.page * walk.page;
        if (first < last) walk.segments.push_back({first, last});
    }
    return 0;
}

std::vector<ReadOnlyFileRange> unwrittenSegments() {
    SegmentWalk walk{.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE))};
    ::dl_iterate_phdr(addUnwrittenSegments, &walk);
    return walk.segments;
}

}  // namespace

std::vector<ReadOnlyFileRange> readOnlyFileRanges(std::string_view smaps) {
    std::vector<ReadOnlyFileRange> ranges;
    std::optional<MappingLine> current;
    bool ownPages = true;  // until its Anonymous line says none
    while (!smaps.empty()) {
        const auto end = std::min(smaps.find('\n'), smaps.size());
        const auto line = smaps.substr(0, end);
        smaps.remove_prefix(std::min(end + 1, smaps.size()));
        const auto colon = line.find(':');
        const auto key = colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon);
        // An attribute's key is one word; a mapping's first line starts with its range.
        if (key.empty() || key.find_first_of(" -") != std::string_view::npos) {
            current = mappingLine(line);
            ownPages = true;
            continue;
        }
        if (!current) continue;
        const auto value = system::trimmed(line.substr(colon + 1));
        if (key == "Anonymous") {
            ownPages = value != "0 kB";
        } else if (key == "VmFlags") {
            // The entry's last line: it counts only when every earlier line was read.
            if (readOnlyPrivateFile(*current) && !ownPages && !hasFlag(value, "lo") && !hasFlag(value, "io") &&
                !hasFlag(value, "pf"))
                ranges.push_back(current->range);
            current.reset();
        }
    }
    return ranges;
}

std::size_t releaseReadOnlyFilePages() {
    expectOffMainThread("releasing read-only file pages");
    // A few hundred mappings of about a kilobyte each; a text cut off by the bound only loses the
    // entry it cuts.
    const auto smaps = system::readTextFile("/proc/self/smaps", 16 << 20);
    if (!smaps) return 0;
    const auto segments = unwrittenSegments();
    std::size_t released = 0;
    for (const auto& range : readOnlyFileRanges(*smaps)) {
        for (const auto& segment : segments) {
            const auto begin = std::max(range.begin, segment.begin);
            const auto end = std::min(range.end, segment.end);
            if (begin >= end) continue;
            // A page the process never wrote is the file's own: dropping the mapping loses nothing.
            if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) released += end - begin;
        }
    }
    return released;
}

}  // namespace pellory::platform
