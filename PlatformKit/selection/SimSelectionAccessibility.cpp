#include "PlatformKit/selection/SimSelectionAccessibility.h"

#include <stdexcept>

namespace pellory::platform {

std::uint64_t SimSelectionAccessibility::root(ProcessID application) {
    std::lock_guard lock(mutex_);
    if (auto found = roots_.find(application); found != roots_.end()) return found->second;
    const auto id = next_++;
    nodes_[id] = Node{application, 0, Element{.role = "AXApplication"}, {}};
    roots_[application] = id;
    return id;
}

std::uint64_t SimSelectionAccessibility::addElement(std::uint64_t parent, Element element) {
    std::lock_guard lock(mutex_);
    const auto found = nodes_.find(parent);
    if (found == nodes_.end()) throw std::invalid_argument("The parent element does not exist.");
    const auto id = next_++;
    found->second.children.push_back(id);
    nodes_[id] = Node{found->second.pid, parent, std::move(element), {}};
    return id;
}

void SimSelectionAccessibility::update(std::uint64_t element, Element value) {
    std::lock_guard lock(mutex_);
    nodes_.at(element).value = std::move(value);
}

std::vector<std::uint64_t> SimSelectionAccessibility::children(std::uint64_t element) const {
    std::lock_guard lock(mutex_);
    return nodes_.at(element).children;
}

void SimSelectionAccessibility::focus(std::uint64_t element) {
    std::lock_guard lock(mutex_);
    appFocus_[nodes_.at(element).pid] = element;
    sessionFocus_ = element;
}

void SimSelectionAccessibility::clearSessionFocus() {
    std::lock_guard lock(mutex_);
    sessionFocus_.reset();
}

void SimSelectionAccessibility::setHung(ProcessID application, bool hung) {
    std::lock_guard lock(mutex_);
    hung_[application] = hung;
}

std::vector<Duration> SimSelectionAccessibility::timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

std::size_t SimSelectionAccessibility::readsOnRequest() const {
    std::lock_guard lock(mutex_);
    return readsOnRequest_;
}

std::optional<UIElement> SimSelectionAccessibility::focusedElementOnRequest(Duration messagingTimeout) {
    {
        std::lock_guard lock(mutex_);
        ++readsOnRequest_;
    }
    return focusedElement(messagingTimeout);
}

const SimSelectionAccessibility::Node* SimSelectionAccessibility::answering(const UIElement& element) {
    timeouts_.push_back(element.messagingTimeout);
    const auto found = nodes_.find(element.handle);
    if (found == nodes_.end() || found->second.pid != element.pid) return nullptr;
    if (hung_[element.pid]) return nullptr;
    return &found->second;
}

std::optional<UIElement> SimSelectionAccessibility::focusedElement(Duration messagingTimeout) {
    std::lock_guard lock(mutex_);
    timeouts_.push_back(messagingTimeout);
    if (!sessionFocus_) return std::nullopt;
    const auto pid = nodes_.at(*sessionFocus_).pid;
    if (hung_[pid]) return std::nullopt;
    return UIElement{pid, *sessionFocus_, messagingTimeout};
}

std::optional<UIElement> SimSelectionAccessibility::focusedElement(ProcessID application, Duration messagingTimeout) {
    std::lock_guard lock(mutex_);
    timeouts_.push_back(messagingTimeout);
    const auto found = appFocus_.find(application);
    if (found == appFocus_.end() || hung_[application]) return std::nullopt;
    return UIElement{application, found->second, messagingTimeout};
}

std::optional<std::string> SimSelectionAccessibility::role(const UIElement& element) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    return node ? node->value.role : std::nullopt;
}

std::optional<std::string> SimSelectionAccessibility::selectedText(const UIElement& element) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    return node ? node->value.selectedText : std::nullopt;
}

std::optional<SelectedRangeValue> SimSelectionAccessibility::selectedTextRange(const UIElement& element) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    return node ? node->value.selectedRange : std::nullopt;
}

std::optional<std::string> SimSelectionAccessibility::stringForRange(const UIElement& element,
                                                                     const SelectedRangeValue& range) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    if (!node || node->value.selectedRange != range) return std::nullopt;
    return node->value.stringForRange;
}

std::optional<Rect> SimSelectionAccessibility::boundsForRange(const UIElement& element,
                                                              const SelectedRangeValue& range) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    if (!node || node->value.selectedRange != range) return std::nullopt;
    return node->value.boundsForRange;
}

std::optional<TextMarkerRange> SimSelectionAccessibility::selectedTextMarkerRange(const UIElement& element) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    if (!node || !node->value.hasMarkerRange) return std::nullopt;
    return TextMarkerRange{element.handle};
}

std::optional<std::string> SimSelectionAccessibility::stringForTextMarkerRange(const UIElement& element,
                                                                               const TextMarkerRange& range) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    if (!node || !node->value.hasMarkerRange || range.handle != element.handle) return std::nullopt;
    return node->value.stringForMarkerRange;
}

std::optional<Rect> SimSelectionAccessibility::boundsForTextMarkerRange(const UIElement& element,
                                                                        const TextMarkerRange& range) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    if (!node || !node->value.hasMarkerRange || range.handle != element.handle) return std::nullopt;
    return node->value.boundsForMarkerRange;
}

std::optional<std::vector<std::string>> SimSelectionAccessibility::attributeNames(const UIElement& element) {
    std::lock_guard lock(mutex_);
    const auto* node = answering(element);
    return node ? node->value.attributeNames : std::nullopt;
}

}  // namespace pellory::platform
