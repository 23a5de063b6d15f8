#pragma once
// Test support: a recorder of diagnostic notes, fake tools written into a folder, and a made-up
// disk for the PATH doctor's fact-finding.
#include "PlatformKit/testing/TemporaryHome.h"
#include "devtools/Notes.h"
#include "devtools/PathModel.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pellory::testing {

struct NoteRecorder {
    std::vector<std::pair<std::string, std::string>> notes;
    NoteSink sink() {
        return [this](std::string_view category, std::string_view message) {
            notes.emplace_back(std::string(category), std::string(message));
        };
    }
};

inline std::filesystem::path writeTool(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& body) {
    const auto path = folder / name;
    platform::testing::writeFixtureFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Folders and files that exist, links and their stored destinations, file contents and dates.
struct FakeDisk {
    std::set<std::string> existing;
    std::map<std::string, std::string> links;
    std::map<std::string, std::string> files;
    std::map<std::string, platform::WallTime> created, modified;
    std::map<std::string, std::string> owners;

    PathDoctor::Disk disk() const {
        return PathDoctor::Disk{
            .exists = [this](const std::string& path) { return existing.contains(path) || files.contains(path); },
            .read = [this](const std::string& path) -> std::optional<std::string> {
                const auto found = files.find(path);
                return found == files.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
            .created = [this](const std::string& path) -> std::optional<platform::WallTime> {
                const auto found = created.find(path);
                return found == created.end() ? std::nullopt : std::optional<platform::WallTime>(found->second);
            },
            .modified = [this](const std::string& path) -> std::optional<platform::WallTime> {
                const auto found = modified.find(path);
                return found == modified.end() ? std::nullopt : std::optional<platform::WallTime>(found->second);
            },
            .owner = [this](const std::string& path) -> std::optional<std::string> {
                const auto found = owners.find(path);
                return found == owners.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
            .linkDestination = [this](const std::string& path) -> std::optional<std::string> {
                const auto found = links.find(path);
                return found == links.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
        };
    }
};

}  // namespace pellory::testing
