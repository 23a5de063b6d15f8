#include "VaultKit/VaultItem.h"

#include <nlohmann/json.hpp>

#include "CoreKit/foundation/Overloaded.h"
#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/foundation/Date.h"

namespace pellory {
namespace {

using Json = nlohmann::ordered_json;

std::string trimmed(std::string_view text) { return std::string(text::trimmingWhitespaceAndNewlines(text)); }

VaultField field(std::string id, std::string label, VaultField::Secrecy secrecy,
                 std::optional<std::string> placeholder = std::nullopt, bool isMultiline = false,
                 VaultField::Format format = VaultField::Format::asTyped) {
    return VaultField{std::move(id), std::move(label), secrecy, std::move(placeholder), isMultiline, format};
}

const VaultField::Secrecy plain = VaultField::Plain{};
const VaultField::Secrecy grouped = VaultField::Masked{Masking::Style::grouped};
const VaultField::Secrecy tail = VaultField::Masked{Masking::Style::tail};

std::expected<const Json*, DecodingError> member(const Json& record, const std::string& key) {
    auto found = record.find(key);
    if (found == record.end()) return std::unexpected(DecodingError::missingKey(key));
    return &*found;
}

std::expected<std::string, DecodingError> stringMember(const Json& record, const std::string& key) {
    auto value = member(record, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(DecodingError::wrongType("\"" + key + "\"", "a string"));
    return (*value)->get<std::string>();
}

std::expected<platform::UUID, DecodingError> idMember(const Json& record) {
    auto text = stringMember(record, "id");
    if (!text) return std::unexpected(text.error());
    auto id = platform::UUID::parse(*text);
    if (!id) return std::unexpected(DecodingError::corrupted("The \"id\" is not a UUID."));
    return *id;
}

std::expected<VaultKind, DecodingError> kindMember(const Json& record) {
    auto text = stringMember(record, "kind");
    if (!text) return std::unexpected(text.error());
    auto kind = vaultKind(*text);
    if (!kind) return std::unexpected(DecodingError::corrupted("The \"kind\" names no kind of vault item."));
    return *kind;
}

std::expected<platform::WallTime, DecodingError> dateMember(const Json& record) {
    auto value = member(record, "updated");
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_number()) return std::unexpected(DecodingError::wrongType("\"updated\"", "a number"));
    double seconds = (*value)->get<double>();
    // Far outside any real date, and beyond what the clock's nanoseconds can hold.
    if (!(seconds > -9e9 && seconds < 9e9))
        return std::unexpected(DecodingError::corrupted("The \"updated\" date is out of range."));
    return platform::dates::fromSecondsSince2001(seconds);
}

}  // namespace

bool VaultField::isSecret() const { return !std::holds_alternative<Plain>(secrecy); }

double VaultField::revealSeconds() const {
    return std::visit(Overloaded{[](const Masked&) { return 30.0; }, [](const Plain&) { return 0.0; },
                                 [](const Guarded&) { return 10.0; }},
                      secrecy);
}

std::string VaultField::formatted(std::string_view typed) const {
    return format == Format::expiry ? Masking::formatExpiry(typed) : std::string(typed);
}

std::string_view rawValue(VaultKind kind) {
    switch (kind) {
    case VaultKind::card: return "card";
    case VaultKind::bank: return "bank";
    case VaultKind::wallet: return "wallet";
    case VaultKind::apiKey: return "apiKey";
    }
    return "card";
}

std::optional<VaultKind> vaultKind(std::string_view raw) {
    for (VaultKind kind : VaultKinds::allCases)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

std::string_view title(VaultKind kind) {
    switch (kind) {
    case VaultKind::card: return "Card";
    case VaultKind::bank: return "Bank Account";
    case VaultKind::wallet: return "Wallet Address";
    case VaultKind::apiKey: return "API Key";
    }
    return "Card";
}

std::string_view symbol(VaultKind kind) {
    switch (kind) {
    case VaultKind::card: return "creditcard";
    case VaultKind::bank: return "building.columns";
    case VaultKind::wallet: return "bitcoinsign.circle";
    case VaultKind::apiKey: return "key";
    }
    return "creditcard";
}

std::string_view titleFallbackField(VaultKind kind) {
    switch (kind) {
    case VaultKind::card: return "issuer";
    case VaultKind::bank: return "bank";
    case VaultKind::wallet: return "label";
    case VaultKind::apiKey: return "service";
    }
    return "issuer";
}

HintStyle hint(VaultKind kind) {
    switch (kind) {
    case VaultKind::card: return {HintStyle::Kind::lastFour, "number"};
    case VaultKind::bank: return {HintStyle::Kind::lastFour, "iban"};
    case VaultKind::wallet: return {HintStyle::Kind::bothEnds, "address"};
    case VaultKind::apiKey: return {HintStyle::Kind::lastFour, "key"};
    }
    return {HintStyle::Kind::lastFour, "number"};
}

std::vector<VaultField> fields(VaultKind kind) {
    using F = VaultField::Format;
    switch (kind) {
    case VaultKind::card:
        return {field("cardholder", "Cardholder", plain),
                field("number", "Number", grouped, "4111 1111 1111 1111"),
                field("expiry", "Expires", plain, "MM/YY", false, F::expiry),
                field("cvv", "Security Code", VaultField::Guarded{}),
                field("issuer", "Issuer", plain, "Bank or card brand"),
                field("note", "Note", plain, std::nullopt, true)};
    case VaultKind::bank:
        return {field("accountName", "Account Name", plain),
                field("bank", "Bank", plain),
                field("iban", "IBAN", grouped),
                field("accountNumber", "Account Number", tail),
                field("routing", "Sort Code / Routing", tail),
                field("swift", "SWIFT / BIC", plain),
                field("note", "Note", plain, std::nullopt, true)};
    case VaultKind::wallet:
        return {field("chain", "Chain", plain, "Bitcoin, Ethereum\u2026"),
                field("label", "Label", plain, "Cold storage, exchange\u2026"),
                field("address", "Address", plain, std::nullopt, true),
                field("note", "Note", plain, std::nullopt, true)};
    case VaultKind::apiKey:
        return {field("service", "Service", plain, "Anthropic, Stripe\u2026"),
                field("label", "Label", plain, "Which project"),
                field("environment", "Environment", plain, "live, test\u2026"),
                field("key", "Key", tail, std::nullopt, true), field("note", "Note", plain, std::nullopt, true)};
    }
    return {};
}

std::string VaultItem::operator[](std::string_view field) const {
    auto found = values.find(std::string(field));
    return found == values.end() ? std::string() : found->second;
}

void VaultItem::set(std::string_view field, std::string_view text) {
    if (text::trimmingWhitespaceAndNewlines(text).empty())
        values.erase(std::string(field));
    else
        values[std::string(field)] = std::string(text);
}

std::string VaultItem::effectiveTitle() const {
    if (std::string own = trimmed(title); !own.empty()) return own;
    if (std::string fallback = trimmed((*this)[titleFallbackField(kind)]); !fallback.empty()) return fallback;
    return std::string(pellory::title(kind));
}

std::string VaultItem::listHint() const {
    HintStyle style = hint(kind);
    std::string value = (*this)[style.field];
    return style.kind == HintStyle::Kind::lastFour ? Masking::lastFour(value) : Masking::bothEnds(value);
}

VaultItem VaultItem::tidied() const {
    VaultItem copy = *this;
    copy.title = trimmed(title);
    copy.values.clear();
    for (const auto& [key, value] : values)
        if (std::string kept = trimmed(value); !kept.empty()) copy.values.emplace(key, std::move(kept));
    return copy;
}

VaultEntry VaultItem::entry() const { return VaultEntry{id, kind, effectiveTitle(), listHint(), updated}; }

Json toJSON(const VaultItem& item) {
    Json values = Json::object();
    for (const auto& [key, value] : item.values) values[key] = value;
    return Json{{"id", item.id.uuidString()},
                {"kind", rawValue(item.kind)},
                {"title", item.title},
                {"values", std::move(values)},
                {"updated", platform::dates::secondsSince2001(item.updated)}};
}

std::expected<VaultItem, DecodingError> vaultItem(const Json& record) {
    if (!record.is_object()) return std::unexpected(DecodingError::wrongType("a vault item", "an object"));
    auto id = idMember(record);
    if (!id) return std::unexpected(id.error());
    auto kind = kindMember(record);
    if (!kind) return std::unexpected(kind.error());
    auto title = stringMember(record, "title");
    if (!title) return std::unexpected(title.error());
    auto values = member(record, "values");
    if (!values) return std::unexpected(values.error());
    if (!(*values)->is_object()) return std::unexpected(DecodingError::wrongType("\"values\"", "an object"));
    auto updated = dateMember(record);
    if (!updated) return std::unexpected(updated.error());
    VaultItem item{*id, *kind, std::move(*title), {}, *updated};
    for (const auto& [key, value] : (*values)->items()) {
        if (!value.is_string()) return std::unexpected(DecodingError::wrongType("a field value", "a string"));
        item.values.emplace(key, value.get<std::string>());
    }
    return item;
}

Json toJSON(const VaultEntry& entry) {
    return Json{{"id", entry.id.uuidString()},
                {"kind", rawValue(entry.kind)},
                {"title", entry.title},
                {"hint", entry.hint},
                {"updated", platform::dates::secondsSince2001(entry.updated)}};
}

std::expected<VaultEntry, DecodingError> vaultEntry(const Json& record) {
    if (!record.is_object()) return std::unexpected(DecodingError::wrongType("a vault entry", "an object"));
    auto id = idMember(record);
    if (!id) return std::unexpected(id.error());
    auto kind = kindMember(record);
    if (!kind) return std::unexpected(kind.error());
    auto title = stringMember(record, "title");
    if (!title) return std::unexpected(title.error());
    auto hintText = stringMember(record, "hint");
    if (!hintText) return std::unexpected(hintText.error());
    auto updated = dateMember(record);
    if (!updated) return std::unexpected(updated.error());
    return VaultEntry{*id, *kind, std::move(*title), std::move(*hintText), *updated};
}

}  // namespace pellory
