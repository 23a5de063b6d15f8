#pragma once
// Code requirements: the small language in which a process states which code it accepts as its
// peer ("anchor apple generic and identifier \"com.example\" and ..."). Only the part of the
// language the program writes is understood; any other text fails to compile.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pellory {

struct RequirementError {
    std::size_t offset = 0;  // byte offset in the text where compiling stopped
    std::string reason;      // e.g. "a quoted text was expected"
    std::string description() const;

    friend bool operator==(const RequirementError&, const RequirementError&) = default;
};

struct Requirement {
    // Position of a certificate in the chain: the leaf, the root, or a count from the leaf.
    struct CertificateSlot {
        enum class Kind { leaf, root, position };
        Kind kind = Kind::leaf;
        std::uint32_t position = 0;
        friend bool operator==(const CertificateSlot&, const CertificateSlot&) = default;
    };
    enum class Comparison { equal, notEqual, less, greater, lessOrEqual, greaterOrEqual };
    using NodeIndex = std::size_t;

    struct AnchorApple {
        friend bool operator==(const AnchorApple&, const AnchorApple&) = default;
    };
    struct AnchorAppleGeneric {
        friend bool operator==(const AnchorAppleGeneric&, const AnchorAppleGeneric&) = default;
    };
    // certificate <slot>[field.<oid>] exists
    struct CertificateField {
        CertificateSlot certificate;
        std::string oid;  // "1.2.840.113635.100.6.2.6"
        friend bool operator==(const CertificateField&, const CertificateField&) = default;
    };
    // certificate <slot>[subject.<field>] = "<value>"
    struct CertificateSubject {
        CertificateSlot certificate;
        std::string field;  // "OU"
        std::string value;
        friend bool operator==(const CertificateSubject&, const CertificateSubject&) = default;
    };
    struct Identifier {
        std::string value;
        friend bool operator==(const Identifier&, const Identifier&) = default;
    };
    // info[<key>] <comparison> "<value>"
    struct Info {
        std::string key;
        Comparison comparison = Comparison::equal;
        std::string value;
        friend bool operator==(const Info&, const Info&) = default;
    };
    struct CDHash {
        std::string hash;  // lower-case hexadecimal
        friend bool operator==(const CDHash&, const CDHash&) = default;
    };
    struct TeamIdentifier {
        std::string value;
        friend bool operator==(const TeamIdentifier&, const TeamIdentifier&) = default;
    };
    struct Not {
        NodeIndex operand = 0;
        friend bool operator==(const Not&, const Not&) = default;
    };
    struct And {
        NodeIndex left = 0, right = 0;
        friend bool operator==(const And&, const And&) = default;
    };
    struct Or {
        NodeIndex left = 0, right = 0;
        friend bool operator==(const Or&, const Or&) = default;
    };
    using Node = std::variant<AnchorApple, AnchorAppleGeneric, CertificateField, CertificateSubject, Identifier, Info,
                              CDHash, TeamIdentifier, Not, And, Or>;

    // Every node comes after the nodes it refers to, so one pass in order evaluates the whole
    // expression; the last node is the root.
    std::vector<Node> nodes;

    // Texts longer than this, or nested deeper, are refused: ours are a few hundred bytes.
    static constexpr std::size_t maxTextSize = 16 * 1024;
    static constexpr std::size_t maxDepth = 64;

    static std::expected<Requirement, RequirementError> compile(std::string_view text);

    friend bool operator==(const Requirement&, const Requirement&) = default;
};

}  // namespace pellory
