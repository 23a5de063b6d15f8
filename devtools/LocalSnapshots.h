#pragma once
// The snapshots the system's own snapshot tools keep on this computer: Snapper's numbered
// snapshots in /.snapshots (each with its info.xml), and Timeshift's dated ones, in rsync mode in
// /timeshift/snapshots and in btrfs mode under /run/timeshift/backup/timeshift-btrfs/snapshots.
// A snapshot's size is what deleting it would give back, and only the file system can tell it
// (btrfs quota groups); elsewhere it is unknown and said so. Read only: the tools delete their
// own snapshots. Reads files: never on the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devtools/Notes.h"

namespace pellory {

namespace LocalSnapshots {

struct Snapshot {
    std::string tool;                 // "Snapper" or "Timeshift"
    std::string name;                 // Snapper's number, Timeshift's folder name
    std::optional<std::string> date;  // "2025-03-02 10:15", as the tool recorded it
    std::string description;          // Snapper's description or Timeshift's comment; may be empty
    std::filesystem::path path;       // the snapshot's folder
    std::optional<std::uint64_t> size;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// A tool whose snapshots are there but could not be listed, and why.
struct Hidden {
    std::string tool;
    enum class Why { administratorsOnly, notMounted } why = Why::administratorsOnly;
    friend bool operator==(const Hidden&, const Hidden&) = default;
};

struct Summary {
    // The tools set up here, in the order looked at; none is the unavailable state.
    std::vector<std::string> tools;
    // Oldest first; a snapshot without a date after the dated ones.
    std::vector<Snapshot> snapshots;
    // Snapshots that may be there, never called absent: a folder only an administrator may list
    // (Snapper's usual /.snapshots), Timeshift's btrfs snapshots while it has them unmounted.
    std::vector<Hidden> hidden;

    bool isSetUp() const { return !tools.empty(); }
    int count() const { return static_cast<int>(snapshots.size()); }
    std::optional<std::string> oldest() const;
    friend bool operator==(const Summary&, const Summary&) = default;
};

// Where each tool keeps its snapshots, below the root folder.
inline constexpr const char* snapperFolder = ".snapshots";
inline constexpr const char* timeshiftRsyncFolder = "timeshift/snapshots";
inline constexpr const char* timeshiftBtrfsFolder = "run/timeshift/backup/timeshift-btrfs/snapshots";
// More than any tool keeps; the rest are not read.
inline constexpr std::size_t mostSnapshots = 1000;

// What a tool's record of one snapshot says: Snapper's info.xml (its date, in minutes, and
// description), Timeshift's info.json (its comment, as the description).
struct Record {
    std::optional<std::string> date;
    std::string description;
    friend bool operator==(const Record&, const Record&) = default;
};
Record parseSnapperInfo(std::string_view xml);
Record parseTimeshiftInfo(std::string_view json);

// The bytes that deleting the subvolume whose top folder is given would free; nothing when the
// file system does not say.
using SizeOf = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// The tool's own list of its snapshots, for those this user may not list: `snapper --no-dbus
// list` or `timeshift --list`, run as an administrator through pkexec and its password prompt,
// once the user asks. The commands are fixed here; nothing a caller gives goes into them but the
// tool's name. Blocks until the prompt and the command ended, with no time limit.
struct Listed {
    std::string text;  // as the tool printed it, at most `listingLimit` bytes
    friend bool operator==(const Listed&, const Listed&) = default;
};
struct ListingCancelled {
    friend bool operator==(const ListingCancelled&, const ListingCancelled&) = default;
};
struct ListingFailed {
    std::string sentence;
    friend bool operator==(const ListingFailed&, const ListingFailed&) = default;
};
using Listing = std::variant<Listed, ListingCancelled, ListingFailed>;
inline constexpr std::size_t listingLimit = 64 * 1024;
// `tools`: the folder of snapper and timeshift.
Listing listAsAdministrator(const std::string& tool, const NoteSink& notes = {},
                            const std::filesystem::path& pkexec = "/usr/bin/pkexec",
                            const std::filesystem::path& tools = "/usr/bin");

// Reads the tools' folders below `root` ("/" on the machine).
Summary read(const std::filesystem::path& root, const SizeOf& sizeOf);
// The machine's, with btrfs's own counts.
Summary read();

}  // namespace LocalSnapshots

}  // namespace pellory
