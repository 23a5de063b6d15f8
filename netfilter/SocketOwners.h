#pragma once
// Finds the processes holding given socket inodes by reading their descriptors. The processes
// that held the last sockets found are asked first: a machine's new connections mostly come from
// the few programs that made the previous ones, so a search usually ends after one process
// instead of walking every process's descriptors.
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

namespace pellory::net {

class SocketOwners {
public:
    using Processes = std::function<std::vector<std::int32_t>()>;
    using Inodes = std::function<std::vector<std::uint64_t>(std::int32_t)>;
    static constexpr std::size_t remembered = 16;

    // The live /proc unless given.
    explicit SocketOwners(Processes processes = {}, Inodes inodes = {});

    // The holder of each inode a holder was found for.
    std::unordered_map<std::uint64_t, std::int32_t> find(const std::set<std::uint64_t>& inodes);

private:
    Processes processes_;
    Inodes inodes_;
    std::deque<std::int32_t> recent_;  // the last owners found, the latest first
};

}  // namespace pellory::net
