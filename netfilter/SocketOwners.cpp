#include "netfilter/SocketOwners.h"

#include <algorithm>
#include <unordered_set>

#include "PlatformKit/process/ProcessTable.h"

namespace pellory::net {

SocketOwners::SocketOwners(Processes processes, Inodes inodes)
    : processes_(processes ? std::move(processes) : Processes([] { return platform::listProcesses(); })),
      inodes_(inodes ? std::move(inodes) : Inodes([](std::int32_t pid) { return platform::socketInodes(pid); })) {}

std::unordered_map<std::uint64_t, std::int32_t> SocketOwners::find(const std::set<std::uint64_t>& inodes) {
    std::unordered_map<std::uint64_t, std::int32_t> owners;
    if (inodes.empty()) return owners;
    // True once every inode has its holder.
    const auto ask = [&](std::int32_t pid) {
        for (std::uint64_t inode : inodes_(pid))
            if (inodes.contains(inode)) owners.try_emplace(inode, pid);
        return owners.size() == inodes.size();
    };
    bool complete = false;
    std::unordered_set<std::int32_t> asked;
    for (std::int32_t pid : recent_) {
        asked.insert(pid);
        if ((complete = ask(pid))) break;
    }
    if (!complete)
        for (std::int32_t pid : processes_())
            if (!asked.contains(pid) && ask(pid)) break;

    for (const auto& [inode, pid] : owners) {
        std::erase(recent_, pid);
        recent_.push_front(pid);
    }
    if (recent_.size() > remembered) recent_.resize(remembered);
    return owners;
}

}  // namespace pellory::net
