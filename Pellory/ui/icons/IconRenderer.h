#pragma once
// "--render-icons": the application icon of every tray icon style written as PNG files.
// Needs a QGuiApplication (the offscreen platform will do).
#include <filesystem>
#include <string>

namespace pellory::IconRenderer {

inline constexpr double pointSize = 256;
inline constexpr double scale = 2;

// Writes "appicon-<style>.png" (512 × 512 pixels) into `folder` for each style, in their order,
// replacing files of those names; the folder is not created. Appends one line per style to
// `report` ("wrote <file name>", or why it could not) and returns the exit status: 0 when every
// file was written, 1 otherwise.
int renderIconsReport(const std::filesystem::path& folder, std::string& report);

}  // namespace pellory::IconRenderer
