#include "NotepadKit/Notepad.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/files/Files.h"

namespace pellory {
namespace {

constexpr std::string_view category = "notepad";

}  // namespace

Notepad::Notepad(std::optional<std::filesystem::path> fileURL, platform::Duration debounce, DiagnosticLog& diagnostics)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultURL()), debounce_(debounce), diagnostics_(diagnostics) {
    auto bytes = platform::files::readFile(fileURL_);
    if (bytes && text::isValidUTF8(*bytes)) {
        text_ = std::move(*bytes);
    } else if (bytes) {
        fileUnreadable_ = true;
        diagnostics_.note(category, "could not read the note: it is not UTF-8 text; starting empty");
    } else if (bytes.error().kind != platform::FileError::Kind::notFound) {
        fileUnreadable_ = true;
        diagnostics_.note(category, "could not read the note: " + bytes.error().description() + " Starting empty.");
    }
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
    saveTask_ = platform::mainQueue().asyncAfter(debounce_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        saveTask_.reset();
        save();
    });
}

void Notepad::append(std::string_view passage) {
    setText(appending(passage, text_));
    flush();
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

void Notepad::flush() {
    if (saveTask_) std::exchange(saveTask_, nullptr)->cancel();
    save();
}

void Notepad::save() {
    if (fileUnreadable_) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->now().time_since_epoch()).count();
        auto moved = platform::files::moveAside(fileURL_, fmt::format("unreadable-{}", seconds));
        if (!moved && moved.error().kind != platform::FileError::Kind::notFound) {
            diagnostics_.note(category, "could not save: the unreadable note could not be moved aside (" +
                                            moved.error().description() + ") and is kept as it is");
            if (onSaveFailure) onSaveFailure(fileURL_);
            return;
        }
        if (moved) diagnostics_.note(category, "moved the unreadable note aside to " + moved->filename().string());
        fileUnreadable_ = false;
    }
    if (!write(text_, fileURL_, diagnostics_) && onSaveFailure) onSaveFailure(fileURL_);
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
