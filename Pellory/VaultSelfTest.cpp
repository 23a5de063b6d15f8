#include "Pellory/VaultSelfTest.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>

#include "CoreKit/logs/DiagnosticLog.h"
#include "CoreKit/selection/Trimming.h"
#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/UUID.h"
#include "PlatformKit/keychain/Keychain.h"
#include "VaultKit/VaultKeychain.h"

namespace pellory::VaultSelfTest {
namespace {

std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

// The stored item's bytes, or the keychain's status (success when it gave nothing).
std::expected<std::string, int> readBack(std::string_view service) {
    auto data = platform::keychain()->copy(service, VaultKeychain::envelopeAccount);
    if (!data) return std::unexpected(static_cast<int>(data.error()));
    if (data->empty()) return std::unexpected(static_cast<int>(platform::KeychainStatus::success));
    return std::move(*data);
}

std::string asText(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    return text::isValidUTF8(text) ? text : std::string();
}

}  // namespace

std::string wrongPassphrase() { return std::string(passphrase) + "!"; }

std::vector<std::string_view> foundIn(std::string_view bytes, std::span<const std::string_view> texts) {
    std::vector<std::string_view> found;
    for (std::string_view text : texts)
        if (!text.empty() && bytes.find(text) != std::string_view::npos) found.push_back(text);
    return found;
}

int run(Diagnostics::Report& report, DiagnosticLog& log, std::int64_t rounds) {
    const auto say = [&](std::string_view line = {}) {
        report.line(line);
        log.note(logCategory, line);
    };
    const auto finish = [&](int status) {
        log.flush();
        return status;
    };
    bool wrongRefused = false;
    bool inspectionFailed = false;
    bool rightFailed = false;

    say("Vault self-test");
    say(Diagnostics::rule());

    const auto start = platform::clock()->uptime();
    const VaultItem entry{.id = platform::UUID::random(),
                          .kind = VaultKind::apiKey,
                          .title = std::string(entryTitle),
                          .values = {{"key", std::string(dummySecret)}},
                          .updated = platform::clock()->now()};
    auto envelope = VaultCrypto::makeEnvelope({entry}, passphrase, rounds);
    if (!envelope) {
        say("✗ could not seal a vault at all");
        return finish(1);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock()->uptime() - start);
    say(fmt::format("sealed in {}ms ({} rounds)", elapsed.count(), rounds));

    // Where no Secret Service answers, the keychain's sentence says so.
    if (auto saved = VaultKeychain(std::string(sealedService)).save(*envelope); !saved) {
        say("✗ could not store it: " + saved.error().description());
        return finish(1);
    }
    say(fmt::format("stored under service {}", sealedService));

    // Byte for byte: stored bytes that are not text must not hide a secret either.
    if (auto stored = readBack(sealedService); !stored) {
        say(fmt::format("✗ could not read the bytes back to inspect them ({})", stored.error()));
        inspectionFailed = true;
    } else {
        const std::array<std::string_view, 3> forbidden{dummySecret, entryTitle, rawValue(VaultKind::apiKey)};
        if (auto leaks = foundIn(*stored, forbidden); leaks.empty()) {
            say("✓ the stored bytes contain no secret, no name and no kind");
        } else {
            say("✗ the stored bytes leak: " + joined(leaks));
            inspectionFailed = true;
        }
    }

    if (VaultCrypto::unlock(*envelope, wrongPassphrase())) {
        say("✗ a wrong passphrase opened it");
    } else {
        say("✓ a wrong passphrase is refused");
        wrongRefused = true;
    }

    std::expected<VaultCrypto::Records, VaultCrypto::Failure> records = std::unexpected(VaultCrypto::wrongPassphrase);
    if (auto key = VaultCrypto::unlock(*envelope, passphrase)) records = VaultCrypto::items(*envelope, *key);
    if (records && !records->items.empty() && records->items.front()["key"] == dummySecret) {
        say("✓ the right one gives the value back");
    } else {
        say("✗ the right passphrase did not recover the value");
        rightFailed = true;
    }

    // For comparison only: its outcome never changes the status.
    const VaultKeychain unprotected{std::string(unprotectedService)};
    if (auto open = VaultCrypto::makeUnprotectedEnvelope({entry}); open && unprotected.save(*open)) {
        const auto stored = readBack(unprotectedService);
        const std::string storedText = stored && text::isValidUTF8(*stored) ? *stored : std::string();
        const std::string payload = asText(open->payload);
        say();
        say("── with no passphrase, for comparison");
        if (payload.find(dummySecret) != std::string::npos)
            say("✓ the payload is plain text, as an unprotected vault should be");
        else
            say("✗ an unprotected vault should hold the value in the clear and does not");
        say(storedText.empty() ? "  (nothing stored)" : fmt::format("  stored under {}", unprotectedService));
        (void)unprotected.deleteEverything();
    }

    // What this run wrote to the log, the rotated part included, must hold no secret either.
    log.flush();
    std::string logged;
    for (const auto& file : {log.previousFileURL(), log.fileURL()})
        if (auto bytes = platform::files::readFile(file, DiagnosticLog::largestFile)) logged += *bytes;
    // Named by what they are: the leak line must not repeat them.
    const std::array<std::pair<std::string_view, std::string_view>, 2> secrets{
        {{passphrase, "the passphrase"}, {dummySecret, "the secret"}}};
    std::vector<std::string_view> leaked;
    for (const auto& [secret, name] : secrets)
        if (logged.find(secret) != std::string::npos) leaked.push_back(name);
    if (leaked.empty()) {
        say("✓ the diagnostic log holds no passphrase and no secret");
    } else {
        say("✗ the diagnostic log leaks " + joined(leaked));
        inspectionFailed = true;
    }

    say();
    say("Left in place for another process to try:");
    say(fmt::format("  secret-tool lookup service {} account {}", sealedService, VaultKeychain::envelopeAccount));
    say("It must print bytes that mean nothing.");
    say("Clean up with:");
    say(fmt::format("  secret-tool clear service {} account {}", sealedService, VaultKeychain::envelopeAccount));
    if (!wrongRefused) return finish(1);
    return finish(inspectionFailed || rightFailed ? 1 : 0);
}

}  // namespace pellory::VaultSelfTest
