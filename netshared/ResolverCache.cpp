#include "netshared/ResolverCache.h"

#include <algorithm>
#include <vector>

#include "netshared/Connection.h"

namespace pellory::net {

ResolverCache::Entry* ResolverCache::live(const std::string& address, double now) {
    auto it = entries_.find(address);
    if (it == entries_.end()) return nullptr;
    if (!(now < it->second.expires)) {
        entries_.erase(it);
        return nullptr;
    }
    it->second.used = now;
    return &it->second;
}

std::optional<ResolverCache::Answer> ResolverCache::lookup(const std::string& address, double now) {
    if (Entry* entry = live(address, now)) return entry->answer;
    return std::nullopt;
}

bool ResolverCache::needsLookup(const std::string& address, double now) {
    if (Endpoint::isPrivate(address)) return false;
    return live(address, now) == nullptr;
}

void ResolverCache::store(Answer answer, const std::string& address, double now) {
    const double expires = now + (answer ? positiveTTL : negativeTTL);
    entries_[address] = Entry{std::move(answer), expires, now};
    if (entries_.size() <= capacity) return;
    std::vector<std::pair<double, std::string>> byUse;
    byUse.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) byUse.emplace_back(entry.used, key);
    std::stable_sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < byUse.size() - capacity; ++i) entries_.erase(byUse[i].second);
}

std::string ResolverCache::label(const std::string& address, double now) {
    if (Entry* entry = live(address, now); entry && entry->answer) return *entry->answer;
    return address;
}

}  // namespace pellory::net
