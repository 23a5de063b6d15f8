#include "CoreKit/selection/SelectionAppearance.h"

#include "CoreKit/foundation/JSONCoding.h"

namespace pellory {

std::optional<SelectionAppearance> SelectionAppearance::decode(std::string_view jsonText) {
    const auto document = json::Json::parse(jsonText, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    const auto sizeName = json::string(document, "size");
    const auto labelsName = json::string(document, "labels");
    const auto isBold = json::boolean(document, "isBold");
    if (!sizeName || !labelsName || !isBold) return std::nullopt;
    const auto size = selectionBarSizeNamed(*sizeName);
    const auto labels = selectionBarLabelsNamed(*labelsName);
    if (!size || !labels) return std::nullopt;
    return SelectionAppearance{*size, *labels, *isBold};
}

std::string SelectionAppearance::encoded() const {
    return json::OrderedJson{
        {"size", std::string(rawValue(size))}, {"labels", std::string(rawValue(labels))}, {"isBold", isBold}}
        .dump();
}

}  // namespace pellory
