#include "devtools/LocalSnapshots.h"

#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/files/BtrfsSubvolume.h"
#include "PlatformKit/files/FileFacts.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/process/ChildProcess.h"
#include "devtools/PathFix.h"
#include "devtools/ToolRunner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

namespace pellory::LocalSnapshots {

namespace {

namespace fs = std::filesystem;

// The tools' own records are a few hundred bytes.
constexpr std::uint64_t largestRecord = 64 * 1024;

std::optional<std::string> record(const fs::path& file) {
    auto text = platform::files::readFile(file, largestRecord);
    return text ? std::optional(std::move(*text)) : std::nullopt;
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool refused(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// A folder there, or one this user may not even look at: a parent only an administrator may open.
bool isFolderOrRefused(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error) || refused(error);
}

// The entries of a folder that are folders themselves, by name, at most `mostSnapshots`; false in
// `listed` when the folder may not be listed by this user.
std::vector<std::string> folderNames(const fs::path& folder, bool* listed = nullptr) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (listed) *listed = !refused(error);
    for (fs::directory_iterator end; !error && it != end && names.size() < mostSnapshots; it.increment(error)) {
        std::error_code kind;
        if (it->is_directory(kind)) names.push_back(it->path().filename().string());
    }
    return names;
}

std::string unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : entities)
            if (text.substr(i, entity.size()) == entity) {
                result += character;
                i += entity.size();
                replaced = true;
                break;
            }
        if (!replaced) result += text[i++];
    }
    return result;
}

// The text of Snapper's one-level element, as info.xml writes it.
std::optional<std::string> element(std::string_view xml, std::string_view name) {
    const auto open = "<" + std::string(name) + ">";
    const auto close = "</" + std::string(name) + ">";
    const auto start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto end = xml.find(close, start + open.size());
    if (end == std::string_view::npos) return std::nullopt;
    return unescaped(xml.substr(start + open.size(), end - start - open.size()));
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "2025-03-02 10:15:01" → "2025-03-02 10:15"; nothing for a text of another shape.
std::optional<std::string> minutes(std::string_view date) {
    if (date.size() < 16 || date[4] != '-' || date[7] != '-' || date[10] != ' ' || date[13] != ':') return std::nullopt;
    return std::string(date.substr(0, 16));
}

// False when only an administrator may list the folder.
bool readSnapper(const fs::path& folder, const SizeOf& sizeOf, std::vector<Snapshot>& found) {
    bool listed = true;
    for (const auto& name : folderNames(folder, &listed)) {
        if (!allDigits(name)) continue;
        Snapshot snapshot{"Snapper", name, std::nullopt, {}, folder / name / "snapshot", std::nullopt};
        if (const auto info = record(folder / name / "info.xml")) {
            auto parsed = parseSnapperInfo(*info);
            snapshot.date = std::move(parsed.date);
            snapshot.description = std::move(parsed.description);
        }
        if (isFolder(snapshot.path)) snapshot.size = sizeOf(snapshot.path);
        found.push_back(std::move(snapshot));
    }
    return listed;
}

// Timeshift names each snapshot by when it was taken: "2025-03-02_10-15-01".
std::optional<std::string> timeshiftDate(std::string_view name) {
    if (name.size() != 19 || name[4] != '-' || name[7] != '-' || name[10] != '_' || name[13] != '-' || name[16] != '-')
        return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    return std::string(name.substr(0, 10)) + " " + std::string(name.substr(11, 2)) + ":" +
           std::string(name.substr(14, 2));
}

// In btrfs mode a snapshot is one subvolume per system subvolume (@, @home): its size is known
// only when every one of them is.
std::optional<std::uint64_t> subvolumesSize(const fs::path& snapshot, const SizeOf& sizeOf) {
    std::optional<std::uint64_t> total;
    for (const auto& name : folderNames(snapshot)) {
        if (!name.starts_with("@")) continue;
        const auto size = sizeOf(snapshot / name);
        if (!size) return std::nullopt;
        total = total.value_or(0) + *size;
    }
    return total;
}

bool readTimeshift(const fs::path& folder, bool btrfs, const SizeOf& sizeOf, std::vector<Snapshot>& found) {
    bool listed = true;
    for (const auto& name : folderNames(folder, &listed)) {
        auto date = timeshiftDate(name);
        if (!date) continue;
        Snapshot snapshot{"Timeshift", name, std::move(date), {}, folder / name, std::nullopt};
        if (const auto info = record(folder / name / "info.json"))
            snapshot.description = parseTimeshiftInfo(*info).description;
        // An rsync snapshot shares its unchanged files with the others through hard links: no
        // file system says how much of it is its own.
        if (btrfs) snapshot.size = subvolumesSize(snapshot.path, sizeOf);
        found.push_back(std::move(snapshot));
    }
    return listed;
}

// Whether Timeshift's settings say it keeps btrfs snapshots ("btrfs_mode": "true").
bool timeshiftKeepsBtrfs(const fs::path& settings) {
    const auto text = record(settings);
    if (!text) return false;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return false;
    const auto mode = json.find("btrfs_mode");
    return mode != json.end() && ((mode->is_string() && mode->get<std::string>() == "true") ||
                                  (mode->is_boolean() && mode->get<bool>()));
}

}  // namespace

Record parseSnapperInfo(std::string_view xml) {
    Record parsed;
    if (const auto date = element(xml, "date")) parsed.date = minutes(*date);
    parsed.description = element(xml, "description").value_or("");
    return parsed;
}

Record parseTimeshiftInfo(std::string_view text) {
    Record parsed;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return parsed;
    if (const auto comments = json.find("comments"); comments != json.end() && comments->is_string())
        parsed.description = comments->get<std::string>();
    return parsed;
}

std::optional<std::string> Summary::oldest() const {
    if (snapshots.empty()) return std::nullopt;
    return snapshots.front().date;
}

Summary read(const fs::path& root, const SizeOf& sizeOf) {
    Summary summary;
    using Why = Hidden::Why;
    if (const auto folder = root / snapperFolder; isFolderOrRefused(folder)) {
        summary.tools.emplace_back("Snapper");
        if (!readSnapper(folder, sizeOf, summary.snapshots)) summary.hidden.push_back({"Snapper", Why::administratorsOnly});
    }
    const auto rsync = root / timeshiftRsyncFolder;
    const auto btrfs = root / timeshiftBtrfsFolder;
    const auto settings = root / "etc/timeshift/timeshift.json";
    std::error_code error;
    if (isFolderOrRefused(rsync) || isFolder(btrfs) || fs::exists(settings, error)) {
        summary.tools.emplace_back("Timeshift");
        bool listed = true;
        if (isFolderOrRefused(rsync)) listed = readTimeshift(rsync, false, sizeOf, summary.snapshots) && listed;
        if (isFolderOrRefused(btrfs))
            listed = readTimeshift(btrfs, true, sizeOf, summary.snapshots) && listed;
        else if (timeshiftKeepsBtrfs(settings))
            // Timeshift mounts its btrfs backup only while it runs.
            summary.hidden.push_back({"Timeshift", Why::notMounted});
        if (!listed) summary.hidden.push_back({"Timeshift", Why::administratorsOnly});
    }
    std::stable_sort(summary.snapshots.begin(), summary.snapshots.end(), [](const Snapshot& a, const Snapshot& b) {
        if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
        if (a.date != b.date) return a.date < b.date;
        if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
        return a.name < b.name;
    });
    if (summary.snapshots.size() > mostSnapshots) summary.snapshots.resize(mostSnapshots);
    return summary;
}

Listing listAsAdministrator(const std::string& tool, const NoteSink& notes, const std::filesystem::path& pkexec,
                            const std::filesystem::path& tools) {
    platform::ProcessRequest request;
    request.executable = pkexec;
    std::string program;
    if (tool == "Snapper") {
        program = "snapper";
        request.arguments = {(tools / program).string(), "--no-dbus", "list"};
    } else if (tool == "Timeshift") {
        program = "timeshift";
        request.arguments = {(tools / program).string(), "--list"};
    } else {
        return ListingFailed{"Pellory knows no way to list " + tool + "'s snapshots."};
    }
    // Everything that can be known is checked before the password is asked.
    if (!platform::files::isExecutableFile(tools / program)) return ListingFailed{ToolRunner::notOnThisComputer(program)};
    if (!platform::files::isExecutableFile(pkexec)) return ListingFailed{ToolRunner::notOnThisComputer("pkexec")};
    request.outputLimit = listingLimit;
    const auto result = platform::runProcess(request);
    if (!result) return ListingFailed{"Pellory could not ask for " + tool + "'s list: " + result.error().description()};
    const auto ended = PrivilegedCommand::outcome(result->exitStatus, result->standardError);
    if (ended.kind == PrivilegedCommand::Result::Kind::cancelled) {
        note(notes, "devtools", tool + "'s list was not shown: the password prompt was dismissed");
        return ListingCancelled{};
    }
    if (ended.kind == PrivilegedCommand::Result::Kind::failed) {
        const auto& said = ended.message;
        return ListingFailed{tool + " could not list its snapshots" +
                             (said.empty() ? std::string(".") : ": " + said + (said.ends_with('.') ? "" : "."))};
    }
    if (!text::isValidUTF8(result->standardOutput))
        return ListingFailed{tool + "'s list is not text Pellory can show."};
    note(notes, "devtools", tool + "'s list was shown");
    return Listed{result->standardOutput};
}

Summary read() {
    return read("/", [](const fs::path& path) { return platform::files::subvolumeExclusiveSize(path); });
}

}  // namespace pellory::LocalSnapshots
