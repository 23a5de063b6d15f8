#include "signing/CodeIdentity.h"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <variant>
#include <vector>

#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "signing/Requirement.h"

namespace pellory::CodeIdentity {
namespace {

// An Apple-anchored chain whose intermediate is the Developer ID authority and whose leaf is a
// Developer ID Application certificate.
constexpr std::string_view developerIDAnchor =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] exists";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isTeamIdentifier(std::string_view team) {
    return team.size() == 10 &&
           std::all_of(team.begin(), team.end(), [](char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); });
}

// The check also keeps every character of the requirement language out of the inserted text.
bool isIdentifier(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    });
}

// Dot-separated runs of digits; parts split at every dot, empty ones kept (and refused).
std::optional<std::vector<std::string_view>> buildParts(std::string_view build) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = build.find('.');
        const std::string_view part = build.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), isDigit)) return std::nullopt;
        parts.push_back(part);
        if (dot == std::string_view::npos) return parts;
        build.remove_prefix(dot + 1);
    }
}

std::string inQuotes(std::string_view value) { return "\"" + std::string(value) + "\""; }

std::string developerID(std::string_view team) {
    return std::string(developerIDAnchor) + " and certificate leaf[subject.OU] = " + inQuotes(team);
}

// The signing-team clause and the identifier clause, after the checks.
std::optional<std::string> identifierText(const std::optional<std::string>& team, std::string_view identifier) {
    if (!team || !isTeamIdentifier(*team) || !isIdentifier(identifier)) return std::nullopt;
    return developerID(*team) + " and identifier " + inQuotes(identifier);
}

std::optional<std::string> compiling(std::optional<std::string> text) {
    if (!text || !Requirement::compile(*text)) return std::nullopt;
    return text;
}

// Numeric order of dotted builds, missing parts counting as 0; nothing when either is no build.
std::optional<int> compareBuilds(std::string_view left, std::string_view right) {
    const auto a = buildParts(left);
    const auto b = buildParts(right);
    if (!a || !b) return std::nullopt;
    auto significant = [](std::string_view part) {
        const std::size_t first = part.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : part.substr(first);
    };
    for (std::size_t i = 0; i < std::max(a->size(), b->size()); ++i) {
        const std::string_view x = i < a->size() ? significant((*a)[i]) : std::string_view();
        const std::string_view y = i < b->size() ? significant((*b)[i]) : std::string_view();
        // Without leading zeros a longer run of digits is the larger number.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

// What a requirement is evaluated against.
struct Subject {
    std::optional<std::string> team;  // a well-formed team only
    std::optional<std::string> cdHash;
    std::string identifier;
    std::string build;
};

bool compares(Requirement::Comparison comparison, int order) {
    switch (comparison) {
    case Requirement::Comparison::equal: return order == 0;
    case Requirement::Comparison::notEqual: return order != 0;
    case Requirement::Comparison::less: return order < 0;
    case Requirement::Comparison::greater: return order > 0;
    case Requirement::Comparison::lessOrEqual: return order <= 0;
    case Requirement::Comparison::greaterOrEqual: return order >= 0;
    }
    return false;
}

bool isLeaf(const Requirement::CertificateSlot& slot) {
    return slot.kind == Requirement::CertificateSlot::Kind::leaf ||
           (slot.kind == Requirement::CertificateSlot::Kind::position && slot.position == 0);
}

// The team stands in for a Developer ID chain of that team: a peer with a team satisfies the
// anchor and certificate clauses, the leaf's organisational unit is its team, and nothing else
// of a certificate is known (so it never matches).
bool holds(const Requirement& requirement, const Subject& subject) {
    std::vector<bool> values;
    values.reserve(requirement.nodes.size());
    for (const auto& node : requirement.nodes) {
        const bool value = std::visit(
            [&](const auto& clause) -> bool {
                using Clause = std::decay_t<decltype(clause)>;
                if constexpr (std::is_same_v<Clause, Requirement::AnchorApple> ||
                              std::is_same_v<Clause, Requirement::AnchorAppleGeneric> ||
                              std::is_same_v<Clause, Requirement::CertificateField>) {
                    return subject.team.has_value();
                } else if constexpr (std::is_same_v<Clause, Requirement::CertificateSubject>) {
                    return isLeaf(clause.certificate) && clause.field == "OU" && subject.team == clause.value;
                } else if constexpr (std::is_same_v<Clause, Requirement::TeamIdentifier>) {
                    return subject.team == clause.value;
                } else if constexpr (std::is_same_v<Clause, Requirement::CDHash>) {
                    return subject.cdHash == clause.hash;
                } else if constexpr (std::is_same_v<Clause, Requirement::Identifier>) {
                    return !subject.identifier.empty() && subject.identifier == clause.value;
                } else if constexpr (std::is_same_v<Clause, Requirement::Info>) {
                    if (clause.key != "CFBundleVersion") return false;
                    const auto order = compareBuilds(subject.build, clause.value);
                    return order && compares(clause.comparison, *order);
                } else if constexpr (std::is_same_v<Clause, Requirement::Not>) {
                    return !values[clause.operand];
                } else if constexpr (std::is_same_v<Clause, Requirement::And>) {
                    return values[clause.left] && values[clause.right];
                } else {
                    static_assert(std::is_same_v<Clause, Requirement::Or>);
                    return values[clause.left] || values[clause.right];
                }
            },
            node);
        values.push_back(value);
    }
    return !values.empty() && values.back();
}

std::optional<std::string> normalizedHash(const std::optional<std::string>& hash) {
    if (!hash || hash->empty()) return std::nullopt;
    std::string result;
    for (char c : *hash) {
        if (isDigit(c) || (c >= 'a' && c <= 'f'))
            result += c;
        else if (c >= 'A' && c <= 'F')
            result += static_cast<char>(c - 'A' + 'a');
        else
            return std::nullopt;
    }
    return result;
}

}  // namespace

std::optional<std::string> ownTeamID() {
    const auto identity = platform::ownEmbeddedIdentity();
    if (!identity || !isTeamIdentifier(identity->team)) return std::nullopt;
    return identity->team;
}

std::optional<std::string> ownCDHash() { return platform::sha256OfOwnExecutable(); }

std::optional<std::string> cdHash(const std::filesystem::path& executable) {
    return platform::sha256OfExecutable(executable);
}

std::optional<std::string> clientRequirement(const std::optional<std::string>& team, std::string_view appIdentifier,
                                             const std::optional<std::string>& minimumBuild) {
    auto text = identifierText(team, appIdentifier);
    if (!text) return std::nullopt;
    if (minimumBuild) {
        if (!buildParts(*minimumBuild)) return std::nullopt;
        *text += " and info[CFBundleVersion] >= " + inQuotes(*minimumBuild);
    }
    return compiling(std::move(text));
}

std::optional<std::string> identifierRequirement(const std::optional<std::string>& team, std::string_view identifier) {
    return compiling(identifierText(team, identifier));
}

std::optional<std::string> digestRequirement(std::string_view digest, std::string_view identifier,
                                             const std::optional<std::string>& minimumBuild) {
    const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c));
                     });
    if (!hex || !isIdentifier(identifier)) return std::nullopt;
    std::string text = "cdhash H" + inQuotes(digest) + " and identifier " + inQuotes(identifier);
    if (minimumBuild) {
        if (!buildParts(*minimumBuild)) return std::nullopt;
        text += " and info[CFBundleVersion] >= " + inQuotes(*minimumBuild);
    }
    return compiling(std::move(text));
}

std::optional<std::string> pinRequirement(const std::optional<std::string>& team,
                                          const std::optional<std::string>& digest, std::string_view identifier) {
    if (team) return identifierRequirement(team, identifier);
    if (digest) return digestRequirement(*digest, identifier, std::nullopt);
    return std::nullopt;
}

bool isValidRequirement(std::string_view requirement) { return Requirement::compile(requirement).has_value(); }

bool evaluate(const std::string& requirement, const PeerIdentity& peer) {
    return evaluate(requirement, peer, platform::ownUserID());
}

bool evaluate(const std::string& requirement, const PeerIdentity& peer, uid_t user) {
    if (peer.uid != user || !peer.identity) return false;
    const auto compiled = Requirement::compile(requirement);
    if (!compiled) return false;
    Subject subject;
    if (isTeamIdentifier(peer.identity->team)) subject.team = peer.identity->team;
    subject.cdHash = normalizedHash(peer.cdHash);
    subject.identifier = peer.identity->identifier;
    subject.build = peer.identity->build;
    if (!holds(*compiled, subject)) return false;
    // The digest or the team must be what the peer is accepted for: a requirement that a peer
    // with neither would still meet (say "identifier x", or one that only excludes a hash) pins
    // nothing and is refused.
    Subject unpinned = subject;
    unpinned.team.reset();
    unpinned.cdHash.reset();
    return !holds(*compiled, unpinned);
}

}  // namespace pellory::CodeIdentity
