// PelloryFanHelperTestHost: the fan helper's service over simulated fans, for the end-to-end
// tests; never installed.
//
//   PelloryFanHelperTestHost FOLDER CLIENT [SWITCH-SPACING]
//
// SWITCH-SPACING (seconds) shortens the least time between two changes of hands, for tests of the
// program's side that boost again right after a hand-back.
// The socket and the journal live in FOLDER, which belongs to the user running it; clients must
// run the executable CLIENT. The simulated fans are kept in FOLDER/sim-fans.json after every
// write, so a host started again after a kill finds them as the killed one left them. Once the file
// FOLDER/stall exists, the next tick never returns, as a helper stuck in its main thread.
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/fans/SimSMC.h"
#include "PlatformKit/fans/SimTemperatureSensors.h"
#include "PlatformKit/files/Files.h"
#include "fanhelper/FanHelperProgram.h"
#include "fanshared/FanHelperIdentity.h"
#include "fanshared/ThermalSensors.h"
#include "signing/CodeIdentity.h"
#include "signing/PeerChecks.h"

using namespace pellory;

namespace {

namespace fs = std::filesystem;

// The sim, saved to its file after every call that writes.
class KeptSimSMC final : public platform::SMCTransport {
public:
    KeptSimSMC(std::shared_ptr<platform::SimSMC> sim, fs::path file) : sim_(std::move(sim)), file_(std::move(file)) {
        if (!load()) sim_->setFans({{1200, 6000, 1200, 1200, 0}, {1200, 6000, 1200, 1200, 0}});
    }

    std::expected<void, platform::SMCOpenFailure> open() override { return sim_->open(); }
    void close() override { sim_->close(); }
    std::expected<platform::SMCBlock, std::int32_t> call(std::uint32_t selector,
                                                         const platform::SMCBlock& input) override {
        auto output = sim_->call(selector, input);
        if (input[platform::smcblock::data8Offset] == platform::smcblock::writeKey) save();
        return output;
    }

    void save() const {
        auto fans = nlohmann::json::array();
        for (const auto& fan : sim_->fans())
            fans.push_back({{"minimum", fan.minimum},
                            {"maximum", fan.maximum},
                            {"actual", fan.actual},
                            {"target", fan.target},
                            {"mode", fan.mode}});
        if (auto written = platform::files::writeAtomically(file_, fans.dump()); !written)
            sayFanHelperLine(written.error().description());
    }

private:
    bool load() {
        const auto bytes = platform::files::readFile(file_, platform::files::largestOwnFile);
        if (!bytes) return false;
        const auto json = nlohmann::json::parse(*bytes, nullptr, false);
        if (!json.is_array()) return false;
        std::vector<platform::SimSMC::Fan> fans;
        for (const auto& fan : json)
            fans.push_back({fan.value("minimum", 1200.0), fan.value("maximum", 6000.0), fan.value("actual", 1200.0),
                            fan.value("target", 1200.0), fan.value("mode", std::uint8_t{0})});
        sim_->setFans(fans);
        return true;
    }

    std::shared_ptr<platform::SimSMC> sim_;
    fs::path file_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "Usage: PelloryFanHelperTestHost FOLDER CLIENT [SWITCH-SPACING]. Give the socket's folder and the "
                     "client's "
                     "executable.\n";
        return 64;
    }
    const fs::path folder = argv[1];
    const fs::path client = argv[2];

    auto sim = std::make_shared<platform::SimSMC>();
    auto kept = std::make_shared<KeptSimSMC>(sim, folder / "sim-fans.json");
    sim->setLoad(0.5);
    sim->setSpinRate(2500);
    auto simSensors = std::make_shared<platform::SimTemperatureSensors>();
    const auto setSensors = [simSensors](double base) {
        for (int core = 0; core < 4; ++core)
            simSensors->set({"sim/core" + std::to_string(core), "core " + std::to_string(core)}, base + core);
    };
    setSensors(60.0);
    auto sensors = std::make_shared<ThermalSensors>(simSensors);

    FanHelperService::Options options;
    options.folder = folder;
    options.testingFolderOwner = platform::ownUserID();
    options.socketName = fs::path(FanHelperIdentity::socketPath).filename();
    options.engine.transport = kept;
    options.engine.journalFolder = folder / "state";
    if (argc == 4) options.engine.modeSwitchSpacing = std::stod(argv[3]);
    options.engine.dieTemperatures = [sensors] {
        std::vector<double> celsius;
        for (const auto& reading : sensors->read()) celsius.push_back(reading.celsius);
        return celsius;
    };
    auto turn = std::make_shared<int>(0);
    options.afterTick = [sim, kept, setSensors, turn, stall = folder / "stall"](double seconds) {
        if (fs::exists(stall)) std::promise<void>().get_future().wait();
        sim->step(seconds);
        kept->save();
        // Keep the readings moving, as live sensors do, so they never look frozen.
        setSensors(sim->temperature() + (++*turn % 2) * 0.25);
        std::string line = "The simulated fans run at";
        for (const auto& fan : sim->fans()) line += " " + std::to_string(static_cast<int>(fan.actual));
        sayFanHelperLine(line + " rpm.");
    };
    options.engine.cdhash = CodeIdentity::ownCDHash();
    const auto clientHash = CodeIdentity::cdHash(client);
    if (!clientHash) {
        std::cerr << "The test host could not read the client at " << client.string() << ".\n";
        return 70;
    }
    options.checkClient = PeerChecks::clientsRunning({clientHash, std::nullopt}, "the Pellory program");
    // What a real helper's watchdog does to the hwmon files, done to the sim.
    auto watchdogHandBack = [sim, kept] {
        auto fans = sim->fans();
        for (auto& fan : fans) fan.mode = 0;
        sim->setFans(fans);
        kept->save();
    };
    return runFanHelper(std::move(options), std::move(watchdogHandBack));
}
