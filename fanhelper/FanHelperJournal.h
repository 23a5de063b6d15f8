#pragma once
// The helper's record on disk of the fans it set to manual, and of its last hand-back, so that a
// helper started after a crash or a kill finds the fans an earlier run left and hands them back.
// Every save replaces the whole file atomically; the folder is root's (/var/lib/pellory).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fanshared/FanHelperReply.h"

namespace pellory {

struct FanJournalRecord {
    std::vector<std::int64_t> fans;  // set to manual by the helper and not yet handed back
    std::optional<FanRelease> lastRelease;

    friend bool operator==(const FanJournalRecord&, const FanJournalRecord&) = default;
};

class FanHelperJournal {
public:
    static constexpr const char* fileName = "fanhelper-journal.json";
    static constexpr const char* defaultFolder = "/var/lib/pellory";

    explicit FanHelperJournal(std::filesystem::path folder);

    // None when there is no journal yet. An unreadable journal is moved aside and the error is a
    // complete sentence that says where it went.
    std::expected<std::optional<FanJournalRecord>, std::string> load() const;
    // The error is a complete sentence.
    std::expected<void, std::string> save(const FanJournalRecord& record) const;
    const std::filesystem::path& path() const { return path_; }

    static std::string encode(const FanJournalRecord& record);
    static std::optional<FanJournalRecord> decode(std::string_view bytes);

private:
    std::filesystem::path path_;
};

}  // namespace pellory
