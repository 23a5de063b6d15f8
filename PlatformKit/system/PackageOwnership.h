#pragma once
// Which files the package manager installed, from dpkg's file lists
// (<root>/var/lib/dpkg/info/*.list). The lists are large, so nothing is loaded up front: each
// path asked about is looked up once in them and the answer kept. Safe from any thread; a path
// not asked about before is searched for, which is never done on the main thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace pellory::platform::system {

class PackageOwnership {
public:
    explicit PackageOwnership(std::filesystem::path root = "/");

    // True when some package's list names `path`. With the merged /usr, a list may name
    // /bin/x for what runs as /usr/bin/x, so both spellings count.
    bool isPackaged(const std::string& path);
    // The package whose list names `path` (without its ":arch"), or nothing.
    std::optional<std::string> owner(const std::string& path);

private:
    std::optional<std::string> search(const std::string& path) const;

    std::filesystem::path root_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<std::string>> answers_;
};

}  // namespace pellory::platform::system
