#pragma once
// Reverse-lookup answers, bounded: names live 6 hours, misses 10 minutes, and above `capacity`
// entries the least recently used go. Times are seconds since 1970, given by the caller.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace pellory::net {

class ResolverCache {
public:
    static constexpr double positiveTTL = 21600;
    static constexpr double negativeTTL = 600;
    static constexpr std::size_t capacity = 4096;

    // A name, or none: the lookup found no name (or was not made).
    using Answer = std::optional<std::string>;

    // The live answer (now its most recent use); none without one (an expired entry goes).
    std::optional<Answer> lookup(const std::string& address, double now);
    // False for a private address or one with a live entry.
    bool needsLookup(const std::string& address, double now);
    void store(Answer answer, const std::string& address, double now);
    // The cached name, else the address itself.
    std::string label(const std::string& address, double now);
    std::size_t count() const { return entries_.size(); }

private:
    struct Entry {
        Answer answer;
        double expires = 0;
        double used = 0;
    };
    Entry* live(const std::string& address, double now);

    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pellory::net
