#include "ClipboardKit/ClipboardFile.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "PlatformKit/foundation/Date.h"

namespace pellory::ClipboardFile {
namespace {

using Json = nlohmann::json;

// Missing and null both mean none; any other kind is a wrong type.
bool optionalText(const Json& object, const char* key, std::optional<std::string>& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

std::optional<ClipboardItem> decodeItem(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto id = element.find("id");
    const auto text = element.find("text");
    const auto copiedAt = element.find("copiedAt");
    if (id == element.end() || !id->is_string()) return std::nullopt;
    if (text == element.end() || !text->is_string()) return std::nullopt;
    if (copiedAt == element.end() || !copiedAt->is_number()) return std::nullopt;
    ClipboardItem item;
    const auto uuid = platform::UUID::parse(id->get_ref<const std::string&>());
    if (!uuid) return std::nullopt;
    item.id = *uuid;
    item.text = text->get<std::string>();
    item.copiedAt = platform::dates::fromSecondsSince2001(copiedAt->get<double>());
    if (!optionalText(element, "sourceBundleID", item.sourceBundleID)) return std::nullopt;
    if (!optionalText(element, "sourceAppName", item.sourceAppName)) return std::nullopt;
    if (const auto pinned = element.find("isPinned"); pinned != element.end() && !pinned->is_null()) {
        if (!pinned->is_boolean()) return std::nullopt;
        item.isPinned = pinned->get<bool>();
    }
    return item;
}

}  // namespace

std::string encode(const std::vector<ClipboardItem>& items) {
    // Keys go out in the order written, not sorted.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        nlohmann::ordered_json object;
        object["id"] = item.id.uuidString();
        object["text"] = item.text;
        object["copiedAt"] = platform::dates::secondsSince2001(item.copiedAt);
        if (item.sourceBundleID) object["sourceBundleID"] = *item.sourceBundleID;
        if (item.sourceAppName) object["sourceAppName"] = *item.sourceAppName;
        object["isPinned"] = item.isPinned;
        array.push_back(std::move(object));
    }
    // A text that is not UTF-8 (no clipboard hands one out) is written with replacement
    // characters rather than losing the whole file.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Decoded, std::string> decode(std::string_view bytes) {
    const Json document = Json::parse(bytes, nullptr, false);
    if (document.is_discarded()) return std::unexpected("The clipboard history is not valid JSON.");
    if (!document.is_array()) return std::unexpected("The clipboard history is not a list of copies.");
    Decoded decoded;
    decoded.items.reserve(document.size());
    for (const auto& element : document) {
        if (auto item = decodeItem(element))
            decoded.items.push_back(std::move(*item));
        else
            ++decoded.rejected;
    }
    return decoded;
}

}  // namespace pellory::ClipboardFile
