#pragma once
// One button of the selection bar: a built-in kind or a custom button made of a title and a
// URL template in which "{text}" stands for the selection. Stored as a one-member JSON object
// named by the case ("copy": {}, "custom": {"title": ..., "urlTemplate": ...}).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "CoreKit/foundation/DecodingError.h"
#include "CoreKit/selection/SearchEngine.h"
#include "CoreKit/selection/SelectionPath.h"
#include "PlatformKit/net/URL.h"

namespace pellory {

class SelectionAction {
public:
    struct Copy {
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    struct Search {
        friend bool operator==(const Search&, const Search&) = default;
    };
    struct OpenLink {
        friend bool operator==(const OpenLink&, const OpenLink&) = default;
    };
    struct LookUp {
        friend bool operator==(const LookUp&, const LookUp&) = default;
    };
    struct Sum {
        friend bool operator==(const Sum&, const Sum&) = default;
    };
    struct AskAI {
        friend bool operator==(const AskAI&, const AskAI&) = default;
    };
    struct Translate {
        friend bool operator==(const Translate&, const Translate&) = default;
    };
    struct SendToNotepad {
        friend bool operator==(const SendToNotepad&, const SendToNotepad&) = default;
    };
    struct RevealInFinder {
        friend bool operator==(const RevealInFinder&, const RevealInFinder&) = default;
    };
    struct Custom {
        std::string title;
        std::string urlTemplate;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    // Declaration order is the order of builtIns, of the stored case keys and of the hash's
    // case index.
    using Case =
        std::variant<Copy, Search, OpenLink, LookUp, Sum, AskAI, Translate, SendToNotepad, RevealInFinder, Custom>;

    SelectionAction(Case value) : value_(std::move(value)) {}  // NOLINT

    static SelectionAction copy() { return SelectionAction(Copy{}); }
    static SelectionAction search() { return SelectionAction(Search{}); }
    static SelectionAction openLink() { return SelectionAction(OpenLink{}); }
    // The scheme of the dictionary addresses Look Up opens.
    static constexpr std::string_view lookUpScheme = "dict";
    static SelectionAction lookUp() { return SelectionAction(LookUp{}); }
    static SelectionAction sum() { return SelectionAction(Sum{}); }
    static SelectionAction askAI() { return SelectionAction(AskAI{}); }
    static SelectionAction translate() { return SelectionAction(Translate{}); }
    static SelectionAction sendToNotepad() { return SelectionAction(SendToNotepad{}); }
    static SelectionAction revealInFinder() { return SelectionAction(RevealInFinder{}); }
    static SelectionAction custom(std::string title, std::string urlTemplate) {
        return SelectionAction(Custom{std::move(title), std::move(urlTemplate)});
    }

    // The nine built-in kinds in case order.
    static const std::vector<SelectionAction>& builtIns();
    // copy, search, openLink, lookUp, sum, revealInFinder.
    static const std::vector<SelectionAction>& defaults();
    // Generation 1 offered revealInFinder to lists stored before it existed.
    static constexpr std::int64_t currentGeneration = 1;

    const Case& value() const { return value_; }
    std::size_t caseIndex() const { return value_.index(); }

    // The identity in lists: the case name of a built-in kind; for a custom button "custom:",
    // the title with ":" and "%" percent-escaped, ":" and the template, so that no two
    // different title and template pairs share one.
    std::string id() const;
    std::string title() const;
    std::string shortTitle() const;
    std::string_view systemImageName() const;
    bool isDefault() const;
    bool showsResultInPlace() const;

    // What the button opens for the selected text (untrimmed); nothing for buttons that open
    // nothing and for a URL that does not parse.
    std::optional<platform::URL> url(std::string_view text, const SearchEngine& engine) const;
    // The first link in the trimmed text, when it is an http or https one.
    static std::optional<platform::URL> link(std::string_view text);
    // Whether the bar offers this button for the selection. `itemKind` answers what is at a
    // path; callers that must not wait on the disk pass one that answers from a known kind.
    bool applies(std::string_view text, std::string_view home,
                 const SelectionPath::KindLookup& itemKind = SelectionPath::kindOnDisk) const;

    // UTF-8 bytes other than ASCII letters and digits as %XX.
    static std::string encode(std::string_view text);

    // Appends revealInFinder once to a list stored before generation 1.
    static std::vector<SelectionAction> addingBuiltIns(std::vector<SelectionAction> actions,
                                                       std::int64_t seenGeneration);

    // One stored entry: exactly one case key, its value an object.
    static std::expected<SelectionAction, DecodingError> decode(const nlohmann::json& entry);
    nlohmann::json encoded() const;

    friend bool operator==(const SelectionAction&, const SelectionAction&) = default;

private:
    Case value_;
};

}  // namespace pellory

template <>
struct std::hash<pellory::SelectionAction> {
    std::size_t operator()(const pellory::SelectionAction& action) const noexcept;
};
