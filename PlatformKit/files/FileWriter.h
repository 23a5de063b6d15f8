#pragma once
// The one writer of the program's own files. Each save is an fsync, so saves run one after
// another on a serial queue, never on the main thread. While a save of a file waits its turn, a
// newer save of the same file takes its place: a burst of changes costs a write or two, and the
// newest bytes always reach the disk, after the older ones.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "PlatformKit/files/Files.h"

namespace pellory::platform::files {

// Runs on the writer's thread with the result of the write that carried the bytes (or newer ones).
using WriteCompletion = std::function<void(const std::expected<void, FileError>& result)>;

// Queues `bytes` to replace `path` atomically (see writeAtomically) and returns at once.
void writeSoon(std::filesystem::path path, std::string bytes, WriteCompletion done = {});
// Runs `task` on the writer after every save queued before it, in order with them (removing a
// file, moving one aside).
void onWriter(std::function<void()> task);
// Waits until every save queued so far is on disk: at quit, and where a test reads the file.
void flushWrites();
// Whether a save of `path` is queued or being written; readFile waits for such saves, so a file
// reads as it was last saved.
bool hasWritesFor(const std::filesystem::path& path);

}  // namespace pellory::platform::files
