#include "NotepadKit/Notepad.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <utility>
#include <vector>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/files/Files.h"

namespace pellory {
namespace {

constexpr std::string_view category = "notepad";

}  // namespace

Notepad::Notepad(std::optional<std::filesystem::path> fileURL, platform::Duration debounce, DiagnosticLog& diagnostics)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultURL()), debounce_(debounce), diagnostics_(diagnostics) {
    auto bytes = platform::files::readFile(fileURL_, largestFile);
    std::string why;
    if (bytes && text::isValidUTF8(*bytes))
        text_ = std::move(*bytes);
    else if (bytes)
        why = "The file \u201C" + fileURL_.string() + "\u201D could not be read: it is not UTF-8 text.";
    else if (bytes.error().kind != platform::FileError::Kind::notFound)
        why = bytes.error().description();
    if (why.empty()) return;
    // Set aside at once, so it is said once: a note never edited would otherwise be met at every start.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->now().time_since_epoch()).count();
    const auto aside = platform::files::setAsideUnreadable(fileURL_, fmt::format("unreadable-{}", seconds), why);
    fileUnreadable_ = aside.stillInPlace;
    diagnostics_.note(category, "could not read the note: " + aside.sentence + " The note says where it went.");
    // Said in the note itself, where the user looks, and kept there until they delete it.
    text_ = "Pellory could not open your note. " + why;
    if (aside.movedTo) {
        text_ += " Nothing of it was lost: it was kept, unchanged, as \u201C" + aside.movedTo->string() +
                 "\u201D. To get it back, open that file in a text editor. You can delete this message.";
        save();
    } else {
        text_ += " It stays where it is, and nothing written here is saved until it can be moved aside.";
    }
}

Notepad::~Notepad() {
    if (saveTask_) saveTask_->cancel();
}

std::filesystem::path Notepad::defaultURL() { return DiagnosticLog::defaultDirectory() / "Notepad.txt"; }

void Notepad::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    changed();
    scheduleSave();
}

void Notepad::scheduleSave() {
    if (saveTask_) saveTask_->cancel();
    saveTask_ = platform::mainQueue().asyncAfter(debounce_, [this] {
        saveTask_.reset();
        save();
    });
}

bool Notepad::append(std::string_view passage) {
    setText(appending(passage, text_));
    return flush();
}

std::string Notepad::appending(std::string_view addition, std::string_view existing) {
    const std::string_view added = text::trimmingWhitespaceAndNewlines(addition);
    if (added.empty()) return std::string(existing);
    const std::string_view kept = text::trimmingWhitespaceAndNewlines(existing);
    if (kept.empty()) return std::string(added);
    std::string joined(kept);
    joined += "\n\n";
    joined += added;
    return joined;
}

bool Notepad::flush() {
    if (saveTask_) std::exchange(saveTask_, nullptr)->cancel();
    return save();
}

bool Notepad::save() {
    if (fileUnreadable_) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->now().time_since_epoch()).count();
        auto moved = platform::files::moveAside(fileURL_, fmt::format("unreadable-{}", seconds));
        if (!moved && moved.error().kind != platform::FileError::Kind::notFound) {
            diagnostics_.note(category, "could not save: the unreadable note could not be moved aside (" +
                                            moved.error().description() + ") and is kept as it is");
            if (onSaveFailure) onSaveFailure(fileURL_);
            return false;
        }
        if (moved) diagnostics_.note(category, "moved the unreadable note aside to " + moved->filename().string());
        fileUnreadable_ = false;
    }
    if (!text::isValidUTF8(text_)) {
        diagnostics_.note(category, "could not encode the note \u2014 keeping the old file");
        if (onSaveFailure) onSaveFailure(fileURL_);
        return false;
    }
    // The file writer saves it off the main thread; a failure is told here, while the notepad lives.
    using Written = std::expected<void, platform::FileError>;
    auto answer = saves_.reply<Written>([this](const Written& written) {
        if (written) return;
        diagnostics_.note(category, "could not save: " + written.error().description());
        if (onSaveFailure) onSaveFailure(fileURL_);
    });
    platform::files::writeSoon(fileURL_, text_,
                               [answer = std::move(answer)](const Written& written) { answer(written); });
    return true;
}

bool Notepad::write(std::string_view text, const std::filesystem::path& fileURL, DiagnosticLog& diagnostics) {
    if (!text::isValidUTF8(text)) {
        diagnostics.note(category, "could not encode the note \u2014 keeping the old file");
        return false;
    }
    auto written = platform::files::writeAtomically(fileURL, text);
    if (!written) {
        diagnostics.note(category, "could not save: " + written.error().description());
        return false;
    }
    return true;
}

namespace {

// Where each displayed byte comes from in the stored text: a line break's displayed "\n" from
// its whole "\r\n", "\r" or U+2029 (the editor reads a paragraph separator back as a break);
// `starts` has one more entry, the stored text's end.
struct NoteDisplay {
    std::string text;
    std::vector<std::size_t> starts;
};

constexpr std::string_view paragraphSeparator = "\u2029";

NoteDisplay noteDisplay(std::string_view stored) {
    NoteDisplay display;
    display.text.reserve(stored.size());
    display.starts.reserve(stored.size() + 1);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        display.starts.push_back(i);
        if (stored[i] == '\r') {
            display.text += '\n';
            if (i + 1 < stored.size() && stored[i + 1] == '\n') ++i;
        } else if (stored.substr(i, paragraphSeparator.size()) == paragraphSeparator) {
            display.text += '\n';
            i += paragraphSeparator.size() - 1;
        } else {
            display.text += stored[i];
        }
    }
    display.starts.push_back(stored.size());
    return display;
}

bool isUTF8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string Notepad::displayed(std::string_view stored) { return noteDisplay(stored).text; }

std::string Notepad::applyingEdit(std::string_view stored, std::string_view before, std::string_view after) {
    const NoteDisplay display = noteDisplay(stored);
    if (display.text != before) return std::string(after);
    // The common start and end, on whole characters.
    std::size_t prefix = 0;
    const std::size_t shortest = std::min(before.size(), after.size());
    while (prefix < shortest && before[prefix] == after[prefix]) ++prefix;
    while (prefix > 0 && prefix < before.size() && isUTF8Continuation(before[prefix])) --prefix;
    std::size_t suffix = 0;
    while (suffix < shortest - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    while (suffix > 0 && isUTF8Continuation(before[before.size() - suffix])) --suffix;

    const auto edit = [&](std::size_t kept) {
        std::string edited(stored.substr(0, display.starts[kept]));
        edited += after.substr(kept, after.size() - suffix - kept);
        edited += stored.substr(display.starts[before.size() - suffix]);
        return edited;
    };
    std::string edited = edit(prefix);
    // A "\r" kept just before a "\n" would read as one break: the edit then starts a character
    // earlier, and in the worst case is taken as shown.
    if (displayed(edited) == after) return edited;
    if (prefix > 0) {
        do --prefix;
        while (prefix > 0 && isUTF8Continuation(before[prefix]));
        edited = edit(prefix);
        if (displayed(edited) == after) return edited;
    }
    return std::string(after);
}

bool Notepad::isEmpty() const { return text::trimmingWhitespaceAndNewlines(text_).empty(); }

std::size_t Notepad::wordCount() const { return text::wordCount(text_); }

std::string Notepad::summary() const {
    constexpr std::size_t longest = 40;
    std::string_view line;
    for (std::size_t start = 0; start < text_.size();) {
        const std::size_t end = std::min(text_.find('\n', start), text_.size());
        if (end > start) {
            line = std::string_view(text_).substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    const std::string_view kept = text::characterPrefix(line, longest);
    if (kept.size() == line.size()) return std::string(line);
    return std::string(kept) + "\u2026";
}

}  // namespace pellory
