#pragma once
// The one scratch note, kept in "Notepad.txt": saved by itself `debounce` after the last change
// and at once on flush(). Main thread only.
//
// A note file that could not be read (not UTF-8, larger than largestFile) is never written over:
// it is moved aside under a new name when it is read, and while that fails nothing is saved. The
// note then starts with a message that says why and where the file went.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

class DiagnosticLog;

class Notepad {
public:
    // Reads the note from `fileURL` (default: defaultURL()); notes go to `diagnostics`, which
    // must outlive the note.
    Notepad(std::optional<std::filesystem::path> fileURL, platform::Duration debounce, DiagnosticLog& diagnostics);
    ~Notepad();
    Notepad(const Notepad&) = delete;
    Notepad& operator=(const Notepad&) = delete;

    // "Notepad.txt" in the support folder, beside the diagnostic log.
    static std::filesystem::path defaultURL();
    // The most a note read at start may hold: far more than anyone types or pastes into its
    // editor; a larger file is set aside like an unreadable one.
    static constexpr std::uint64_t largestFile = 16ull * 1024 * 1024;

    const std::string& text() const { return text_; }
    // A different text is announced and saved after the debounce.
    void setText(std::string text);
    // Adds a passage (see appending) and hands the note to the file writer at once; false when
    // it cannot be written. Every failure, the writer's included, is reported through onSaveFailure.
    bool append(std::string_view passage);
    // The trimmed existing text, an empty line and the trimmed addition; the existing text
    // unchanged when the addition is only white space.
    static std::string appending(std::string_view addition, std::string_view existing);
    // Drops the pending save and hands the note to the file writer now; false when it cannot be
    // written (then, or when the writer fails, onSaveFailure is called on the main thread).
    bool flush();
    // Writes the text to the file atomically and waits for the disk (never on the main thread);
    // false, with a line in the diagnostic log, when it could not.
    static bool write(std::string_view text, const std::filesystem::path& fileURL, DiagnosticLog& diagnostics);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    platform::Duration debounce() const { return debounce_; }
    bool hasPendingSave() const { return saveTask_ != nullptr; }
    // Nothing but white space and line breaks.
    bool isEmpty() const;
    std::size_t wordCount() const;
    // The first non-empty line trimmed of spaces and tabs, cut to 40 characters and an ellipsis.
    std::string summary() const;

    // Called with the file's path when a save fails.
    std::function<void(const std::filesystem::path&)> onSaveFailure;
    // Emitted on the main thread after the text changed.
    platform::Signal<> changed;

    // How the editor shows a note: every line break ("\r\n", "\r") as "\n"; the rest as stored.
    static std::string displayed(std::string_view stored);
    // The note after its editor's text went from `before` to `after` (both as displayed(), the
    // first being displayed(stored)): what the edit left alone keeps its bytes, line breaks
    // and no-break spaces included; only the part that changed is taken from `after`.
    static std::string applyingEdit(std::string_view stored, std::string_view before, std::string_view after);

private:
    bool save();
    void scheduleSave();

    std::filesystem::path fileURL_;
    platform::Duration debounce_;
    DiagnosticLog& diagnostics_;
    std::string text_;
    std::shared_ptr<platform::Cancellable> saveTask_;
    // The file could not be read nor moved aside; it is moved aside before the first save.
    bool fileUnreadable_ = false;
    // The file writer's answers about the saves, told only while the note lives.
    platform::Answers saves_{"com.veskor.pellory.notepad"};
};

}  // namespace pellory
