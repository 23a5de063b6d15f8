#include "AwakeKit/LidJournal.h"

#include <nlohmann/json.hpp>

#include "PlatformKit/foundation/Date.h"

namespace pellory {

namespace {

using nlohmann::json;

std::optional<LidOutcome> outcomeFromRawValue(const std::string& raw) {
    if (raw == "keptRunning") return LidOutcome::keptRunning;
    if (raw == "slept") return LidOutcome::slept;
    return std::nullopt;
}

std::optional<LidObservation> decodeObservation(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto outcome = value.find("outcome");
    const auto date = value.find("date");
    if (outcome == value.end() || date == value.end() || !outcome->is_string() || !date->is_number())
        return std::nullopt;
    const auto decoded = outcomeFromRawValue(outcome->get<std::string>());
    if (!decoded) return std::nullopt;
    return LidObservation{*decoded, platform::dates::fromSecondsSince2001(date->get<double>())};
}

// The whole journal, every member an observation, or nothing when any of it does not decode: one
// bad member spoils the whole.
std::optional<json> readAll(const platform::Defaults& defaults) {
    const auto data = defaults.data(LidJournal::key);
    if (!data) return std::nullopt;
    json root = json::parse(data->begin(), data->end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    for (const auto& member : root)
        if (!decodeObservation(member)) return std::nullopt;
    return root;
}

}  // namespace

std::string rawValue(LidOutcome outcome) { return outcome == LidOutcome::slept ? "slept" : "keptRunning"; }

LidJournal::LidJournal(std::shared_ptr<platform::Defaults> defaults) : defaults_(std::move(defaults)) {}

std::optional<LidObservation> LidJournal::observation(PowerSource source) const {
    const auto all = readAll(*defaults_);
    if (!all) return std::nullopt;
    const auto member = all->find(rawValue(source));
    if (member == all->end()) return std::nullopt;
    return decodeObservation(*member);
}

void LidJournal::record(LidOutcome outcome, PowerSource source, platform::WallTime date) {
    json all = readAll(*defaults_).value_or(json::object());
    all[rawValue(source)] = {{"outcome", rawValue(outcome)}, {"date", platform::dates::secondsSince2001(date)}};
    std::string text;
    try {
        text = all.dump();
    } catch (const json::exception&) {
        return;  // not encodable: nothing is stored
    }
    static_cast<void>(defaults_->set(key, platform::Bytes(text.begin(), text.end())));
}

}  // namespace pellory
