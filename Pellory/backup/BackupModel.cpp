#include "Pellory/backup/BackupModel.h"

#include <fmt/format.h>

namespace pellory::BackupModel {

std::string bindingsTitle(std::int64_t count) { return fmt::format("Bindings ({})", count); }

std::string tweaksTitle(std::int64_t count) { return fmt::format("Applied tweaks ({})", count); }

std::string secretsLabel(std::size_t entries, std::size_t keys) {
    std::vector<std::string> parts;
    if (entries == 1)
        parts.emplace_back("1 vault entry");
    else if (entries > 1)
        parts.push_back(fmt::format("{} vault entries", entries));
    if (keys == 1)
        parts.emplace_back("1 AI key");
    else if (keys > 1)
        parts.push_back(fmt::format("{} AI keys", keys));
    if (parts.empty()) return "Nothing to include";
    return parts.size() == 1 ? parts[0] : parts[0] + " and " + parts[1];
}

bool passphraseAccepted(std::size_t characters, std::string_view passphrase, std::string_view confirmation) {
    return characters >= 8 && passphrase == confirmation;
}

std::string skippedBindingsNote(std::int64_t skipped) {
    return (skipped == 1 ? std::string("1 binding") : fmt::format("{} bindings", skipped)) +
           " in this file could not be read by this version of Pellory and will be kept unused.";
}

std::string tweaksNote(const std::vector<Tweak>& tweaks) {
    const std::string applied = "Applying these changes your desktop's settings at once; no program is relaunched.";
    const auto skipped = backup::RestorePreview::unavailable(tweaks);
    if (skipped == 0) return applied;
    if (skipped == 1) return applied + " 1 of them has no setting on this desktop and is skipped.";
    return applied + fmt::format(" {} of them have no setting on this desktop and are skipped.", skipped);
}

std::string consequences(const backup::BackupPlan& plan, const std::vector<Tweak>& tweaks) {
    std::vector<std::string> lines;
    if (plan.settings)
        lines.emplace_back(
            "Settings are replaced with the ones in the file, including the AI provider but not its endpoint.");
    if (plan.bindings) lines.emplace_back("Every shortcut and gesture is replaced.");
    if (plan.tweaks) {
        lines.emplace_back(backup::RestorePreview::unavailable(tweaks) == 0
                               ? "Tweaks are applied."
                               : "Tweaks are applied where this desktop has the setting.");
    }
    if (plan.notepad) lines.emplace_back("The note is replaced.");
    if (plan.secrets) lines.emplace_back("Vault entries are merged in, and any AI key is overwritten.");
    lines.emplace_back("There is no undo.");
    std::string message;
    for (const auto& line : lines) message += (message.empty() ? "" : "\n") + line;
    return message;
}

}  // namespace pellory::BackupModel
