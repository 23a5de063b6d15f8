// FuzzReplay TARGET PATH...: feeds every file named on the command line (or found in a folder
// named there) to the fuzz target once.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTargets.h"

namespace {

int (*fuzzTarget)(const std::uint8_t*, std::size_t) = nullptr;

int replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Could not read %s.\n", file.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzzTarget(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        for (const auto& target : fuzzTargets)
            if (std::string_view(argv[1]) == target.name) fuzzTarget = target.run;
    if (!fuzzTarget) {
        std::fprintf(stderr, "Usage: FuzzReplay TARGET [FILE OR FOLDER]...; the targets are:");
        for (const auto& target : fuzzTargets) std::fprintf(stderr, " %s", target.name);
        std::fprintf(stderr, ".\n");
        return 2;
    }
    int failures = 0;
    std::size_t count = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (!entry.is_regular_file()) continue;
                failures += replay(entry.path());
                ++count;
            }
        } else {
            failures += replay(path);
            ++count;
        }
    }
    // The empty input is always worth a run.
    fuzzTarget(nullptr, 0);
    std::printf("Replayed %zu inputs.\n", count);
    return failures == 0 ? 0 : 1;
}
