#pragma once
// What the vault stores: four kinds of secret, the fixed fields of each, the stored record and
// its list summary, and the one JSON form of a record (inside the sealed payload and backups).
#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CoreKit/foundation/DecodingError.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/foundation/UUID.h"
#include "VaultKit/Masking.h"

namespace pellory {

struct VaultField {
    struct Masked {
        Masking::Style style;
        friend bool operator==(const Masked&, const Masked&) = default;
    };
    struct Plain {
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    // A short secret such as a security code: hidden again sooner.
    struct Guarded {
        friend bool operator==(const Guarded&, const Guarded&) = default;
    };
    using Secrecy = std::variant<Masked, Plain, Guarded>;
    enum class Format { asTyped, expiry };

    std::string id;
    std::string label;
    Secrecy secrecy;
    std::optional<std::string> placeholder;
    bool isMultiline = false;
    Format format = Format::asTyped;

    bool isSecret() const;
    double revealSeconds() const;
    std::string formatted(std::string_view typed) const;

    friend bool operator==(const VaultField&, const VaultField&) = default;
};

enum class VaultKind { card, bank, wallet, apiKey };

namespace VaultKinds {
inline constexpr VaultKind allCases[] = {VaultKind::card, VaultKind::bank, VaultKind::wallet, VaultKind::apiKey};
}

struct HintStyle {
    enum class Kind { lastFour, bothEnds };
    Kind kind;
    std::string field;
    friend bool operator==(const HintStyle&, const HintStyle&) = default;
};

std::string_view rawValue(VaultKind kind);  // also its id
std::optional<VaultKind> vaultKind(std::string_view rawValue);
std::string_view title(VaultKind kind);
std::string_view symbol(VaultKind kind);
std::string_view titleFallbackField(VaultKind kind);
HintStyle hint(VaultKind kind);
std::vector<VaultField> fields(VaultKind kind);

struct VaultEntry {
    platform::UUID id;
    VaultKind kind;
    std::string title;
    std::string hint;
    platform::WallTime updated;
    friend bool operator==(const VaultEntry&, const VaultEntry&) = default;
};

struct VaultItem {
    platform::UUID id;
    VaultKind kind;
    std::string title;
    std::map<std::string, std::string> values;
    platform::WallTime updated;

    // The value of a field, or the empty text.
    std::string operator[](std::string_view field) const;
    // A blank text removes the field; any other is kept as typed.
    void set(std::string_view field, std::string_view text);

    std::string effectiveTitle() const;
    std::string listHint() const;
    VaultItem tidied() const;
    VaultEntry entry() const;

    friend bool operator==(const VaultItem&, const VaultItem&) = default;
};

nlohmann::ordered_json toJSON(const VaultItem& item);
// Strict: all five members with their types, a UUID id and a known kind.
std::expected<VaultItem, DecodingError> vaultItem(const nlohmann::ordered_json& record);
nlohmann::ordered_json toJSON(const VaultEntry& entry);
std::expected<VaultEntry, DecodingError> vaultEntry(const nlohmann::ordered_json& record);

}  // namespace pellory
