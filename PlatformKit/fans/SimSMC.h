#pragma once
// A fan controller in memory, answering through the real parameter blocks: a key table with
// types, attributes and forced result codes, and a thermal model whose fans follow their targets
// at a set rate while the die follows a load. Time only moves through step(), so a policy run
// replays exactly. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformKit/fans/SMCTransport.h"

namespace pellory::platform {

class SimSMC final : public SMCTransport {
public:
    struct Fan {
        double minimum = 1200;
        double maximum = 6000;
        double actual = 1200;
        double target = 1200;
        std::uint8_t mode = 0;  // 0 the system's, 1 manual, 3 held by the system
    };
    struct Key {
        std::string type;
        std::vector<std::uint8_t> bytes;
        std::uint8_t attributes = smcblock::attributeReadable;
    };

    SimSMC() = default;

    // --- SMCTransport
    std::expected<void, SMCOpenFailure> open() override;
    void close() override;
    std::expected<SMCBlock, std::int32_t> call(std::uint32_t selector, const SMCBlock& input) override;

    // --- The key table. Fan keys are kept in step with the model unless removed or set here.
    void setKey(std::string_view key, std::string_view type, std::vector<std::uint8_t> bytes,
                std::uint8_t attributes = smcblock::attributeReadable);
    void removeKey(std::string_view key);
    std::optional<Key> key(std::string_view key) const;
    // Every command naming `key` answers with `result` (0 lifts it).
    void setResult(std::string_view key, std::uint8_t result);
    // Every call fails with `code` until lifted with none.
    void failCalls(std::optional<std::int32_t> code);
    void failOpen(std::optional<SMCOpenFailure> failure);
    bool isOpen() const;
    // Calls made with each command byte since construction.
    int calls(std::uint8_t command) const;

    // --- The thermal model. `upperCaseMode` spells the mode key "F0Md" instead of "F0md".
    void setFans(std::vector<Fan> fans, bool upperCaseMode = false);
    std::vector<Fan> fans() const;
    // The load drives the die temperature: 0 idles at the ambient temperature, 1 heats it by
    // `heatRange`; spinning fans take off up to `coolingRange`.
    void setLoad(double load);
    void setSpinRate(double rpmPerSecond);
    double temperature() const;
    void step(double seconds);

    static constexpr double ambient = 40, heatRange = 60, coolingRange = 20, timeConstant = 20;

private:
    void publishFansLocked();
    void putLocked(const std::string& key, Key value);
    std::uint8_t writeLocked(const std::string& key, const std::vector<std::uint8_t>& bytes);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Key> keys_;
    std::map<std::uint32_t, std::uint8_t> results_;
    std::set<std::string> pinned_;  // fan keys the test removed or set itself
    std::optional<std::int32_t> callFailure_;
    std::optional<SMCOpenFailure> openFailure_;
    std::map<std::uint8_t, int> calls_;
    bool open_ = false;
    std::vector<Fan> fans_;
    bool upperCaseMode_ = false;
    double load_ = 0, spinRate_ = 500, temperature_ = ambient;
};

}  // namespace pellory::platform
