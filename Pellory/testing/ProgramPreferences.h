#pragma once
// The program's preferences in a test's home, written before the program starts there, as it
// reads them at its start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PlatformKit/defaults/Defaults.h"

namespace pellory::testing {

inline void writeProgramPreferences(const std::filesystem::path& home, const platform::PropertyDictionary& settings) {
    const auto preferences = home / "config" / "pellory" / "preferences";
    std::filesystem::create_directories(preferences);
    const auto encoded = platform::encodeBinaryPropertyList(settings);
    ASSERT_TRUE(encoded) << encoded.error();
    std::ofstream(preferences / "com.veskor.pellory.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
}

}  // namespace pellory::testing
