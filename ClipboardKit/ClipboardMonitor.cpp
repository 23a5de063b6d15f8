#include "ClipboardKit/ClipboardMonitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <system_error>
#include <utility>
#include <variant>

#include "ClipboardKit/ClipboardFile.h"
#include "CoreKit/foundation/Overloaded.h"
#include "CoreKit/foundation/UnicodeText.h"
#include "CoreKit/logs/Log.h"
#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/dispatch/SerialQueue.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory {

struct ClipboardMonitor::Store {
    explicit Store(std::filesystem::path url) : url(std::move(url)) {}

    // Moves an unreadable file out of the way; false when it is still in the way.
    bool moveUnreadableAside() {
        if (!unreadable) return true;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(platform::clock()->now().time_since_epoch()).count();
        auto moved = platform::files::moveAside(url, fmt::format("corrupt-{}", seconds));
        if (!moved && moved.error().kind != platform::FileError::Kind::notFound) {
            Log::core().error("Could not move the unreadable clipboard history aside, so it is left in place: {public}",
                              moved.error().description());
            return false;
        }
        if (moved)
            Log::core().notice("Moved the unreadable clipboard history aside to {public}", moved->filename().string());
        unreadable = false;
        return true;
    }
    void write(const std::string& bytes) {
        if (!moveUnreadableAside()) return;
        auto written = platform::files::writeAtomically(url, bytes);
        if (!written) Log::core().error("Could not save clipboard history: {public}", written.error().description());
    }
    void remove() {
        // An unreadable file is not the history being forgotten: it is kept aside instead.
        if (unreadable) {
            moveUnreadableAside();
            return;
        }
        std::error_code ignored;
        std::filesystem::remove(url, ignored);
    }

    const std::filesystem::path url;
    // The file could not be read, or only in part: it is kept aside before anything replaces it.
    bool unreadable = false;
    // The latest request; an older one still queued is skipped, as the newer one replaces it.
    std::atomic<std::uint64_t> latest{0};
};

namespace {

// Whether a copy carries a type that keeps it out of the history whatever its value.
bool isMarked(const std::vector<std::string>& types) {
    return std::ranges::any_of(types, [](const std::string& type) {
        return std::ranges::find(ClipboardMarker::all, type) != ClipboardMarker::all.end();
    });
}

// Whether a copy's types mark it a secret (not only one no history keeps, as a transient copy).
bool markedSecret(const std::vector<std::string>& types) {
    return std::ranges::find(types, ClipboardMarker::concealed) != types.end();
}

// The keyed digest of a marked copy's text, read where the clipboard allows it; the text is wiped
// as soon as it is digested.
std::optional<platform::MarkedSecrets::Digest> markedDigest(platform::Pasteboard& pasteboard) {
    if (!pasteboard.digestsMarkedCopies()) return std::nullopt;
    auto text = pasteboard.string();
    if (!text || text->empty()) return std::nullopt;
    const auto digest = platform::MarkedSecrets::digestOf(*text);
    ::explicit_bzero(text->data(), text->size());
    return digest;
}

std::optional<platform::MarkedSecrets::Digest> digestOf(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return platform::MarkedSecrets::digestOf(text);
}

// 128000 as "128,000".
std::string groupedDigits(std::size_t count) {
    std::string digits = std::to_string(count);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

// Every clipboard backend reads a text of up to 1 MiB, each within 2 seconds.
std::string unreadReason(platform::TextUnread why) {
    switch (why) {
    case platform::TextUnread::tooLarge:
        return "A copy was not kept: its text was larger than 1 MiB, more than the clipboard reads.";
    case platform::TextUnread::notSent: break;
    }
    return "A copy was not kept: its program offered text but did not send it.";
}

}  // namespace

ClipboardMonitor::ClipboardMonitor(ClipboardPolicy policy, bool isEnabled, std::filesystem::path directory)
    : pasteboard_(platform::pasteboard()),
      policy_(std::move(policy)),
      isEnabled_(isEnabled),
      history_(policy_.maximumItems),
      lastChangeCount_(pasteboard_->changeCount()),
      storeURL_(std::move(directory) / ClipboardFile::fileName),
      store_(std::make_shared<Store>(storeURL_)),
      fileQueue_(std::make_unique<platform::SerialQueue>("com.veskor.pellory.clipboard-file", platform::Qos::utility)) {
    load();
    if (isEnabled_) start();
}

ClipboardMonitor::~ClipboardMonitor() { stop(); }

void ClipboardMonitor::waitUntilStored() {
    fileQueue_->sync([] {});
}

void ClipboardMonitor::start() {
    if (watching_) return;
    watching_ = true;
    // Reading first: a copy announced between the two is then read, not counted as lost.
    readsEachCopy_ = pasteboard_->readEachCopy(true);
    lastChangeCount_ = pasteboard_->changeCount();
    sighting_.reset();
    pasteboardChanges_ = pasteboard_->changed.connect([this] { noteChange(); });
}

void ClipboardMonitor::stop() {
    watching_ = false;
    if (poll_) std::exchange(poll_, nullptr)->cancel();
    pasteboardChanges_ = {};
    if (std::exchange(readsEachCopy_, false)) pasteboard_->readEachCopy(false);
    readings_.supersede();
    sighting_.reset();
    restartCount();
}

void ClipboardMonitor::noteChange() {
    const std::int64_t changeCount = pasteboard_->changeCount();
    readings_.ask([workspace = platform::workspace()] { return workspace->frontmostApplication(); },
                  [this, changeCount](std::optional<platform::RunningApplication> frontmost) {
                      sighting_ = Sighting{changeCount, std::move(frontmost)};
                  });
    if (!readsEachCopy_) return schedulePoll();
    // Every copy counted since, each from its own reading.
    for (auto count = lastChangeCount_ + 1; count <= changeCount; ++count) takeAnnounced(count);
    lastChangeCount_ = std::max(lastChangeCount_, changeCount);
}

void ClipboardMonitor::takeAnnounced(std::int64_t changeCount) {
    readings_.ask([pasteboard = pasteboard_, workspace = platform::workspace(),
                   changeCount] { return readAnnounced(*pasteboard, *workspace, changeCount); },
                  [this](Reading reading) { decide(std::move(reading)); });
}

ClipboardMonitor::Reading ClipboardMonitor::readAnnounced(platform::Pasteboard& pasteboard,
                                                          platform::Workspace& workspace, std::int64_t changeCount) {
    platform::expectOffMainThread("reading the clipboard");
    Reading reading{changeCount, {}, {}, workspace.clipboardOwner()};
    auto copy = pasteboard.announcedCopy(changeCount);
    if (!copy || copy->replaced) {
        reading.replaced = true;
        return reading;
    }
    reading.types = std::move(copy->types);
    if (isMarked(reading.types)) {
        if (markedSecret(reading.types)) reading.digest = copy->markedDigest;
        return reading;
    }
    if (std::ranges::find(reading.types, platform::PasteboardType::passwordManagerHint) != reading.types.end()) {
        const auto hint = platform::readPasswordManagerHint(copy->hint);
        if (hint != platform::PasswordManagerHint::notSecret) {
            reading.types.emplace_back(ClipboardMarker::concealed);
            reading.markUnreadable = hint == platform::PasswordManagerHint::unreadable;
            reading.digest = copy->markedDigest;
            return reading;
        }
    }
    if (!copy->text && std::ranges::any_of(reading.types, [](const std::string& type) {
            return type.starts_with("text/plain") || type == "UTF8_STRING" || type == "STRING" || type == "TEXT";
        }))
        reading.textUnread = copy->textUnread;
    reading.text = std::move(copy->text).value_or("");
    reading.characters = text::characterCount(reading.text);
    reading.digest = digestOf(reading.text);
    return reading;
}

void ClipboardMonitor::schedulePoll() {
    if (poll_) return;
    // The poll is cancelled when watching stops, as the monitor goes.
    poll_ = platform::mainQueue().asyncAfter(pollInterval, [this] {
        poll_ = nullptr;
        tick();
    });
}

void ClipboardMonitor::tick() {
    assert(platform::mainQueue().isMainThread());
    const std::int64_t count = pasteboard_->changeCount();
    if (count == lastChangeCount_) return;
    lastChangeCount_ = count;
    capture(count);
}

void ClipboardMonitor::capture(std::int64_t changeCount) {
    readings_.ask([pasteboard = pasteboard_, workspace = platform::workspace(),
                   changeCount] { return read(*pasteboard, *workspace, changeCount); },
                  [this](std::optional<Reading> reading) {
                      if (!reading) {
                          // The new holder's copy is reported as a change of its own and read then.
                          noteCopy("Clipboard: skipped a copy that changed hands while it was read");
                          return;
                      }
                      decide(std::move(*reading));
                  });
}

std::optional<ClipboardMonitor::Reading> ClipboardMonitor::read(platform::Pasteboard& pasteboard,
                                                                platform::Workspace& workspace,
                                                                std::int64_t changeCount) {
    platform::expectOffMainThread("reading the clipboard");
    const auto holder = pasteboard.owner();
    Reading reading{changeCount, {}, {}, workspace.clipboardOwner()};
    reading.types = pasteboard.types();
    // The markers before the text: a copy a password manager marked is never read, but for its
    // digest where the clipboard allows it.
    if (isMarked(reading.types)) {
        if (markedSecret(reading.types)) reading.digest = markedDigest(pasteboard);
        return pasteboard.owner() == holder ? std::optional(std::move(reading)) : std::nullopt;
    }
    const bool hinted =
        std::ranges::find(reading.types, platform::PasteboardType::passwordManagerHint) != reading.types.end();
    if (hinted) {
        // KDE's marker carries its meaning in its value; one that cannot be read is taken as secret.
        const auto hint =
            platform::readPasswordManagerHint(pasteboard.data(platform::PasteboardType::passwordManagerHint));
        if (hint != platform::PasswordManagerHint::notSecret) {
            reading.types.emplace_back(ClipboardMarker::concealed);
            reading.markUnreadable = hint == platform::PasswordManagerHint::unreadable;
            reading.digest = markedDigest(pasteboard);
            return pasteboard.owner() == holder ? std::optional(std::move(reading)) : std::nullopt;
        }
    }
    auto offered = pasteboard.readString();
    if (!offered.text && std::any_of(reading.types.begin(), reading.types.end(),
                                     [](const std::string& type) { return type.starts_with("text/plain"); }))
        reading.textUnread = offered.unread;
    reading.text = std::move(offered.text).value_or("");
    // Counted here, in full: the main thread only compares, and a note can say how large it was.
    reading.characters = text::characterCount(reading.text);
    reading.digest = digestOf(reading.text);
    // The markers again, with the text: the types above may be a former holder's.
    for (auto& type : pasteboard.types())
        if (std::find(reading.types.begin(), reading.types.end(), type) == reading.types.end())
            reading.types.push_back(std::move(type));
    if (!hinted &&
        std::ranges::find(reading.types, platform::PasteboardType::passwordManagerHint) != reading.types.end() &&
        platform::readPasswordManagerHint(pasteboard.data(platform::PasteboardType::passwordManagerHint)) !=
            platform::PasswordManagerHint::notSecret) {
        reading.types.emplace_back(ClipboardMarker::concealed);
        reading.markUnreadable = true;
    }
    if (pasteboard.owner() != holder) return std::nullopt;
    return reading;
}

void ClipboardMonitor::noteCopy(std::string_view line) {
    const auto now = platform::clock()->uptime();
    if (lastCopyLine_ && now - *lastCopyLine_ < copyLineInterval) {
        ++copyLinesLeftOut_;
        return;
    }
    lastCopyLine_ = now;
    if (const int leftOut = std::exchange(copyLinesLeftOut_, 0))
        Log::core().info("{public} ({public} about copies left out before it)", line,
                         leftOut == 1 ? std::string("one more line") : fmt::format("{} more lines", leftOut));
    else
        Log::core().info("{public}", line);
}

void ClipboardMonitor::decide(Reading reading) {
    // Our own write, read before its count came back.
    if (ownWrite_ == reading.changeCount) return;
    if (reading.replaced) {
        noteCopy("Clipboard: a copy was replaced before it could be read");
        return notKept(Unkept::replaced,
                       "A copy was replaced by the next one before it could be read, so it was not kept.");
    }
    // The change's answer came before its reading, as it was asked first on the same queue.
    const std::optional<platform::RunningApplication> source =
        reading.owner                                                ? std::move(reading.owner)
        : sighting_ && sighting_->changeCount == reading.changeCount ? sighting_->frontmost
                                                                     : std::nullopt;
    const std::optional<std::string> sourceBundleID = source ? source->bundleIdentifier : std::nullopt;
    std::string& copied = reading.text;
    auto decision = policy_.decide(reading.types, sourceBundleID, reading.characters);
    auto& secrets = platform::markedSecrets();
    if (std::holds_alternative<ClipboardPolicy::Record>(decision) && reading.digest && secrets.holds(*reading.digest)) {
        // A secret's bytes back without the mark: a clipboard keeper holding them once their
        // program quit, say. They stay what they were.
        noteCopy("Clipboard: skipped a secret offered again without its mark");
        return notKept(Unkept::reoffered, "Skipped a secret offered again without its password-manager mark.");
    }
    const bool secret = (std::holds_alternative<ClipboardPolicy::SkipConcealed>(decision) &&
                         markedSecret(reading.types)) ||
                        std::holds_alternative<ClipboardPolicy::SkipExcludedApp>(decision);
    if (secret && reading.digest)
        secrets.remember(*reading.digest);
    else if (!secret && !reading.types.empty())
        // Another copy came between: what comes back now is no longer the secret's re-offer.
        secrets.forget();
    std::visit(
        Overloaded{
            [&](const ClipboardPolicy::Record&) {
                history_.insert(ClipboardItem{platform::UUID::random(), std::move(copied), platform::clock()->now(),
                                              sourceBundleID, source ? source->localizedName : std::nullopt, false});
                persist();
                kept();
                changed();
            },
            [&](const ClipboardPolicy::SkipConcealed&) {
                noteCopy("Clipboard: skipped concealed content");
                if (reading.markUnreadable)
                    notKept(Unkept::markUnreadable,
                            "Skipped a copy: its password-manager mark could not be read, so it was taken as private.");
                else
                    notKept(Unkept::concealed, "Skipped a concealed copy (a password manager marked it private)");
            },
            [&](const ClipboardPolicy::SkipExcludedApp& skip) {
                const std::string name = source && source->localizedName && !source->localizedName->empty()
                                             ? *source->localizedName
                                             : skip.bundleID;
                notKept(Unkept::excluded, "Skipped a copy from " + name, name);
            },
            [&](const ClipboardPolicy::SkipTooLarge&) {
                notKept(Unkept::tooLong,
                        fmt::format("A copy of {} characters was not kept: the history keeps copies up to {}.",
                                    groupedDigits(reading.characters), groupedDigits(policy_.maximumTextLength)));
            },
            [&](const ClipboardPolicy::SkipEmpty&) {
                // An image or an empty copy says nothing; a text that could not be read says so.
                if (!reading.textUnread) return;
                if (*reading.textUnread == platform::TextUnread::tooLarge)
                    notKept(Unkept::tooLargeToRead, unreadReason(*reading.textUnread));
                else
                    notKept(Unkept::notSent, unreadReason(*reading.textUnread));
            },
        },
        decision);
}

void ClipboardMonitor::notKept(Unkept why, std::string sentence, std::string detail) {
    const auto same = std::ranges::find_if(
        unkept_, [&](const UnkeptCount& each) { return each.why == why && each.detail == detail; });
    if (same == unkept_.end())
        unkept_.push_back({why, std::move(detail), 1});
    else
        ++same->copies;
    latestUnkept_ = std::move(sentence);
    if (tell()) changed();
}

void ClipboardMonitor::kept() {
    std::erase_if(unkept_, [](const UnkeptCount& each) { return each.why != Unkept::replaced; });
    latestUnkept_.clear();
    tell();
}

bool ClipboardMonitor::restartCount() {
    unkept_.clear();
    latestUnkept_.clear();
    return tell();
}

bool ClipboardMonitor::tell() {
    int copies = 0;
    for (const auto& each : unkept_) copies += each.copies;
    std::optional<std::string> line;
    if (copies == 1 && !latestUnkept_.empty()) {
        line = latestUnkept_;
    } else if (copies == 1 || (copies > 1 && unkept_.size() == 1 && unkept_.front().why == Unkept::replaced)) {
        // Only the replaced ones are left, past the copies kept after them.
        line = copies == 1 ? std::string("A copy was replaced by the next one before it could be read, so it was not "
                                         "kept.")
                           : fmt::format("{} copies were replaced by the next ones before they could be read, so "
                                         "they were not kept.",
                                         copies);
    } else if (copies > 1) {
        std::string parts;
        for (const auto& [why, detail, count] : unkept_) {
            const bool one = count == 1;
            std::string phrase;
            switch (why) {
            case Unkept::replaced:
                phrase = one ? "replaced by the next copy before it could be read"
                             : "replaced by the next copies before they could be read";
                break;
            case Unkept::tooLargeToRead: phrase = "larger than the 1 MiB the clipboard reads"; break;
            case Unkept::notSent:
                phrase = one ? "offered as text by its program but never sent"
                             : "offered as text by their programs but never sent";
                break;
            case Unkept::tooLong:
                phrase = fmt::format("longer than the {} characters the history keeps",
                                     groupedDigits(policy_.maximumTextLength));
                break;
            case Unkept::concealed: phrase = "marked private by a password manager"; break;
            case Unkept::markUnreadable: phrase = "with a password-manager mark that could not be read"; break;
            case Unkept::excluded: phrase = "from " + detail; break;
            case Unkept::reoffered:
                phrase = one ? "secret offered again without its mark" : "secrets offered again without their marks";
                break;
            }
            if (!parts.empty()) parts += ", ";
            parts += fmt::format("{} {}", count, phrase);
        }
        line = fmt::format("{} copies were not kept: {}.", copies, parts);
    }
    if (line == lastSkipReason_) return false;
    lastSkipReason_ = std::move(line);
    return true;
}

void ClipboardMonitor::setPolicy(ClipboardPolicy policy) {
    if (policy == policy_) return;
    const bool startsForgetting = !policy_.clearOnQuit && policy.clearOnQuit;
    policy_ = std::move(policy);
    history_.setMaximum(policy_.maximumItems);
    if (startsForgetting) removeStore();
    persist();
    changed();
    if (onChange) onChange();
}

void ClipboardMonitor::setEnabled(bool enabled) {
    if (enabled == isEnabled_) return;
    isEnabled_ = enabled;
    if (enabled)
        start();
    else
        stop();
    changed();
    if (onChange) onChange();
}

void ClipboardMonitor::copyToPasteboard(const ClipboardItem& item, std::function<void(bool)> taken) {
    platform::markedSecrets().forget();
    pasteboard_->writeString(item.text, false,
                             ownWrites_.reply<std::optional<std::int64_t>>([this, taken = std::move(taken)](
                                                                               std::optional<std::int64_t> count) {
                                 if (taken) taken(count.has_value());
                                 if (!count) return;
                                 ownWrite_ = *count;
                                 // Not yet polled: the poll finds nothing new.
                                 if (lastChangeCount_ < *count && pasteboard_->changeCount() == *count)
                                     lastChangeCount_ = *count;
                             }));
    history_.insert(ClipboardItem{platform::UUID::random(), item.text, platform::clock()->now(), item.sourceBundleID,
                                  item.sourceAppName, item.isPinned});
    persist();
    changed();
}

void ClipboardMonitor::remove(const ClipboardItem& item) {
    const auto before = history_.items().size();
    history_.remove(item.id);
    persist();
    if (history_.items().size() != before) changed();
}

void ClipboardMonitor::setPinned(bool pinned, const ClipboardItem& item) {
    const auto& items = history_.items();
    const bool known = std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.id == item.id; });
    history_.setPinned(pinned, item.id);
    persist();
    if (known) changed();
}

void ClipboardMonitor::clear() {
    const auto before = history_.items().size();
    const bool toldAnew = restartCount();
    history_.clear(true);
    if (history_.items().empty())
        removeStore();
    else
        persist();
    if (history_.items().size() != before || toldAnew) changed();
}

void ClipboardMonitor::forgetOnQuit() {
    if (!policy_.clearOnQuit) return;
    const bool hadItems = !history_.items().empty();
    history_.clear(false);
    removeStore();
    if (hadItems) changed();
}

void ClipboardMonitor::load() {
    if (policy_.clearOnQuit) return;
    // A file that could not be read goes aside as it is found, so that it is met and said once,
    // even when nothing is copied before the next start.
    const auto setAsideUnreadableStore = [this] {
        fileQueue_->async([store = store_] { store->moveUnreadableAside(); });
    };
    auto bytes = platform::files::readFile(storeURL_, ClipboardFile::largestFile);
    if (!bytes) {
        if (bytes.error().kind == platform::FileError::Kind::notFound) return;
        store_->unreadable = true;
        Log::core().error("Could not read clipboard history: {public}", bytes.error().description());
        setAsideUnreadableStore();
        return;
    }
    auto decoded = ClipboardFile::decode(*bytes);
    if (!decoded) {
        store_->unreadable = true;
        Log::core().error("Could not read clipboard history: {public}", decoded.error());
        setAsideUnreadableStore();
        return;
    }
    if (decoded->rejected > 0) {
        // What could be read is kept and saved at once, the file itself kept aside first.
        store_->unreadable = true;
        Log::core().error("Could not read {public} of the copies in the clipboard history; the others are kept",
                          decoded->rejected);
    }
    for (auto item = decoded->items.rbegin(); item != decoded->items.rend(); ++item) history_.insert(std::move(*item));
    if (store_->unreadable) persist();
}

void ClipboardMonitor::persist() {
    if (policy_.clearOnQuit) return;
    const auto request = ++store_->latest;
    // A copy of the items is far cheaper than their encoding, which the queue does.
    fileQueue_->async([store = store_, request, items = history_.items()] {
        if (store->latest == request) store->write(ClipboardFile::encode(items));
    });
}

void ClipboardMonitor::removeStore() {
    const auto request = ++store_->latest;
    fileQueue_->async([store = store_, request] {
        if (store->latest == request) store->remove();
    });
}

}  // namespace pellory
