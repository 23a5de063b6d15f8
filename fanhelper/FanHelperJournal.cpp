#include "fanhelper/FanHelperJournal.h"

#include <nlohmann/json.hpp>

#include "PlatformKit/files/Files.h"

namespace pellory {

FanHelperJournal::FanHelperJournal(std::filesystem::path folder) : path_(std::move(folder) / fileName) {}

std::string FanHelperJournal::encode(const FanJournalRecord& record) {
    nlohmann::json json = nlohmann::json::object();
    json["fans"] = record.fans;
    if (record.lastRelease) {
        const auto release = FanHelperReply::encode(*record.lastRelease);
        json["lastRelease"] = nlohmann::json::parse(release, nullptr, false);
    }
    return json.dump();
}

std::optional<FanJournalRecord> FanHelperJournal::decode(std::string_view bytes) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto fans = json.find("fans");
    if (fans == json.end() || !fans->is_array()) return std::nullopt;
    FanJournalRecord record;
    for (const auto& fan : *fans) {
        if (!fan.is_number_integer()) return std::nullopt;
        record.fans.push_back(fan.get<std::int64_t>());
    }
    if (const auto release = json.find("lastRelease"); release != json.end() && !release->is_null()) {
        auto decoded = FanHelperReply::decode<FanRelease>(release->dump());
        if (!decoded) return std::nullopt;
        record.lastRelease = std::move(*decoded);
    }
    return record;
}

std::expected<std::optional<FanJournalRecord>, std::string> FanHelperJournal::load() const {
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return std::nullopt;
    // A record of a few fans: anything near this size was not written by the helper.
    constexpr std::uint64_t largestJournal = 1024 * 1024;
    const auto bytes = platform::files::readFile(path_, largestJournal);
    // Too large or not a file is no journal either: it goes aside with the undecodable ones.
    if (!bytes && bytes.error().kind != platform::FileError::Kind::unsuitable)
        return std::unexpected(bytes.error().description());
    if (bytes)
        if (auto record = decode(*bytes)) return record;
    const auto aside = platform::files::moveAside(path_, "unreadable");
    if (!aside)
        return std::unexpected(
            "The fan helper's journal at " + path_.string() +
            " could not be read, and it could not be moved aside either: " + aside.error().description());
    return std::unexpected("The fan helper's journal at " + path_.string() + " could not be read; it was moved to " +
                           aside->string() + ".");
}

std::expected<void, std::string> FanHelperJournal::save(const FanJournalRecord& record) const {
    if (auto written = platform::files::writeAtomically(path_, encode(record)); !written)
        return std::unexpected(written.error().description());
    return {};
}

}  // namespace pellory
