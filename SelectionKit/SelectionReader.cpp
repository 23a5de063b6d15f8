#include "SelectionKit/SelectionReader.h"

#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/bundle/Bundle.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory::selection {
namespace {

std::mutex failureMutex;
std::string& failureReason() {
    static std::string reason = "not attempted";
    return reason;
}
std::optional<std::string>& failureApp() {
    static std::optional<std::string> app;
    return app;
}

bool isNonBlank(const std::optional<std::string>& text) {
    return text && !text::trimmingWhitespaceAndNewlines(*text).empty();
}

// A rectangle of no width and no height says nothing about where the selection is; a caret-like
// bar of one dimension still does.
std::optional<platform::Rect> usableRect(std::optional<platform::Rect> rect) {
    if (!rect || (!(rect->size.width > 0) && !(rect->size.height > 0))) return std::nullopt;
    return rect;
}

// The range is read afresh, also when the text came from the string for a range.
std::optional<platform::Rect> boundsOfSelection(platform::SelectionAccessibility& ax, const platform::UIElement& el) {
    const auto range = ax.selectedTextRange(el);
    if (!range) return std::nullopt;
    return usableRect(ax.boundsForRange(el, *range));
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += separator;
        out += piece;
    }
    return out;
}

std::string characters(const std::string& text) { return std::to_string(text::characterCount(text)) + " characters"; }

}  // namespace

SelectionReader::SelectionReader(std::shared_ptr<platform::SelectionAccessibility> accessibility)
    : accessibility_(std::move(accessibility)),
      queue_(std::make_unique<platform::SerialQueue>("com.veskor.pellory.selection-reader",
                                                     platform::Qos::userInitiated)) {}

SelectionReader::~SelectionReader() = default;

std::string SelectionReader::lastFailureReason() {
    std::lock_guard lock(failureMutex);
    return failureReason();
}

void SelectionReader::setLastFailureReason(std::string reason) {
    std::lock_guard lock(failureMutex);
    failureReason() = std::move(reason);
}

std::optional<std::string> SelectionReader::lastFailureApp() {
    std::lock_guard lock(failureMutex);
    return failureApp();
}

std::optional<SelectionReader::Found> SelectionReader::readSynchronously(platform::SelectionAccessibility& ax,
                                                                         platform::Duration timeout, bool onRequest) {
    const auto focused = onRequest ? ax.focusedElementOnRequest(timeout) : ax.focusedElement(timeout);
    if (!focused) {
        setLastFailureReason("nothing is focused system-wide");
        return std::nullopt;
    }
    const auto role = ax.role(*focused).value_or("unknown role");

    const auto selected = ax.selectedText(*focused);
    if (isNonBlank(selected)) return Found{*selected, boundsOfSelection(ax, *focused)};

    const auto marker = ax.selectedTextMarkerRange(*focused);
    if (marker) {
        const auto text = ax.stringForTextMarkerRange(*focused, *marker);
        if (isNonBlank(text)) return Found{*text, usableRect(ax.boundsForTextMarkerRange(*focused, *marker))};
    }

    const auto range = ax.selectedTextRange(*focused);
    if (range) {
        const auto text = ax.stringForRange(*focused, *range);
        if (isNonBlank(text)) return Found{*text, boundsOfSelection(ax, *focused)};
    }

    std::vector<std::string> pieces{role, selected ? "selected text empty" : "selected text absent"};
    if (!range)
        pieces.emplace_back("selection range absent");
    else if (!range->range)
        pieces.emplace_back("selection range present, unreadable");
    else
        pieces.push_back("selection range " + std::to_string(range->range->length) + " characters");
    if (!marker) {
        pieces.emplace_back("marker range absent");
    } else if (const auto again = ax.stringForTextMarkerRange(*focused, *marker)) {
        pieces.push_back("marker range resolved to " + characters(*again));
    } else {
        pieces.emplace_back("marker range present but resolved to nothing");
    }
    setLastFailureReason(joined(pieces, "; "));
    return std::nullopt;
}

void SelectionReader::read(std::function<void(std::optional<SelectedText>)> completion, bool onRequest) {
    queue_->async([accessibility = accessibility_, completion = std::move(completion), onRequest]() mutable {
        auto found = readSynchronously(*accessibility, platform::seconds(timeoutSeconds), onRequest);
        // Asking who is in front waits for the display server or the compositor: asked here.
        const auto front = platform::workspace()->frontmostApplication();
        std::optional<SelectedText> selection;
        if (found) {
            selection =
                SelectedText{found->text, found->bounds, front ? front->localizedName : std::nullopt, std::nullopt};
            if (front && front->processIdentifier > 0) selection->appProcess = front->processIdentifier;
        } else {
            std::lock_guard lock(failureMutex);
            failureApp() = front ? front->localizedName : std::nullopt;
        }
        platform::mainQueue().async(
            [selection = std::move(selection), completion = std::move(completion)] { completion(selection); });
    });
}

void SelectionReader::describeSelectionSupport(std::function<void(std::string)> completion) {
    // This program's own windows are looked past: the diagnosis is about the application the user
    // selected text in.
    const auto own = platform::mainBundle()->identifier();

    // The app in front and the running applications are read here, on the queue: asking waits for
    // the display server, and the list scans every process.
    queue_->async([accessibility = accessibility_, workspace = platform::workspace(), own,
                   completion = std::move(completion)]() mutable {
        const auto front = workspace->frontmostApplication();
        auto deliver = [&completion](std::string line) {
            platform::mainQueue().async(
                [line = std::move(line), completion = std::move(completion)] { completion(line); });
        };
        std::optional<platform::RunningApplication> target;
        for (const auto& app : workspace->runningApplications()) {
            if (app.isActive && app.bundleIdentifier != own) {
                target = app;
                break;
            }
        }
        if (!target) target = front;
        const std::optional<platform::ProcessID> pid = target ? std::optional(target->processIdentifier) : std::nullopt;
        const std::string name = target && target->localizedName ? *target->localizedName : "unknown";
        if (!pid) return deliver("no frontmost app to ask");
        auto& ax = *accessibility;
        const auto focused = ax.focusedElement(*pid, platform::seconds(timeoutSeconds));
        if (!focused) return deliver(name + ": no focused element — is accessibility enabled?");

        std::vector<std::string> pieces{name, "role=" + ax.role(*focused).value_or("unknown")};
        const auto selected = ax.selectedText(*focused);
        pieces.push_back(selected ? "selected text=" + characters(*selected) : "selected text absent");
        pieces.emplace_back(ax.selectedTextRange(*focused) ? "selection range present" : "selection range absent");
        if (const auto marker = ax.selectedTextMarkerRange(*focused)) {
            const auto text = ax.stringForTextMarkerRange(*focused, *marker);
            pieces.push_back("marker range present" +
                             (text ? ", resolves to " + characters(*text) : std::string(", but no string for it")));
        } else {
            pieces.emplace_back("marker range absent");
        }
        if (const auto names = ax.attributeNames(*focused)) {
            std::vector<std::string> relevant;
            for (const auto& attribute : *names) {
                std::string lower = attribute;
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // The accessibility bus names interfaces ("org.a11y.atspi.Text") where others name
                // attributes ("…SelectedText…", "…TextMarker…").
                if (lower.find("select") != std::string::npos || lower.find("marker") != std::string::npos ||
                    lower.find("text") != std::string::npos)
                    relevant.push_back(attribute);
            }
            pieces.push_back(relevant.empty() ? "supports no selection attributes at all (" +
                                                    std::to_string(names->size()) + " attributes)"
                                              : "supports " + joined(relevant, ", "));
        }
        deliver(joined(pieces, "; "));
    });
}

}  // namespace pellory::selection
