#include "PlatformKit/files/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "PlatformKit/dispatch/MainThreadGuard.h"
#include "PlatformKit/files/FileWriter.h"

namespace pellory::platform {
namespace {

// The sentence's reason for an I/O failure, or empty when only the system's text says it.
std::string ioReason(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EIO: return "of an input/output error";
    case EROFS: return "the volume is read-only";
    case ENOTDIR: return "a part of its path is not a folder";
    case EISDIR: return "it is a folder";
    case ENAMETOOLONG: return "its name is too long";
    case ELOOP: return "its path has too many symbolic links";
    case EMFILE:
    case ENFILE: return "too many files are open";
    default: return {};
    }
}

std::string withoutFinalPeriod(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

FileError FileError::fromErrno(int error, std::filesystem::path path, Operation operation) {
    FileError result;
    switch (error) {
    case ENOENT: result.kind = Kind::notFound; break;
    case EACCES:
    case EPERM: result.kind = Kind::permissionDenied; break;
    case EEXIST:
    case ENOTEMPTY: result.kind = Kind::alreadyExists; break;
    default: result.kind = Kind::ioFailure; break;
    }
    result.path = std::move(path);
    // strerrordesc_np is thread-safe and ignores the locale, unlike strerror.
    const char* text = ::strerrordesc_np(error);
    result.detail = text != nullptr ? text : "Unknown error " + std::to_string(error);
    result.operation = operation;
    result.errorNumber = error;
    return result;
}

std::string FileError::description() const {
    const bool folder = operation == Operation::createFolder;
    std::string subject = std::string(folder ? "The folder “" : "The file “") + path.string() + "”";
    std::string verb;
    switch (operation) {
    case Operation::read: verb = "read"; break;
    case Operation::write: verb = "written"; break;
    case Operation::createFolder: verb = "created"; break;
    case Operation::moveAside: verb = "moved aside"; break;
    }
    std::string reason;
    switch (kind) {
    case Kind::notFound:
        reason = (operation == Operation::write || operation == Operation::createFolder)
                     ? "a folder on its path does not exist"
                     : "it does not exist";
        break;
    case Kind::permissionDenied: reason = "you don’t have permission"; break;
    case Kind::alreadyExists: reason = "an item with the same name already exists"; break;
    case Kind::invalidData: {
        std::string sentence =
            subject + " could not be " + verb + " because its contents are not in the expected format";
        if (!detail.empty()) sentence += " (" + withoutFinalPeriod(detail) + ")";
        return sentence + ".";
    }
    case Kind::ioFailure: reason = ioReason(errorNumber); break;
    case Kind::unsuitable: break;
    }
    if (!reason.empty()) return subject + " could not be " + verb + " because " + reason + ".";
    if (!detail.empty()) return subject + " could not be " + verb + ": " + withoutFinalPeriod(detail) + ".";
    return subject + " could not be " + verb + ".";
}

namespace files {
namespace {

// Bytes a writeAtomically may write before it fails; negative when no fault is set.
std::atomic<long long> writeFaultAfter{-1};
std::atomic<testing::WriteStageHook> writeStageHook{nullptr};

void reachStage(testing::WriteStage stage, const std::string& temporary) {
    if (auto hook = writeStageHook.load()) hook(stage, temporary);
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

namespace {

// The XDG rule: a relative or empty value is ignored.
std::filesystem::path xdgBase(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
        std::filesystem::path path(value);
        if (path.is_absolute()) return path;
    }
    return homeDirectory() / fallback;
}

// Closes the descriptor and removes the temporary unless released.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void release() { path_.clear(); }

private:
    int fd_;
    std::string path_;
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::filesystem::path supportDirectory() { return xdgBase("XDG_DATA_HOME", ".local/share") / "com.veskor.pellory"; }

std::filesystem::path configDirectory() { return xdgBase("XDG_CONFIG_HOME", ".config") / "pellory"; }

std::expected<void, FileError> createDirectories(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        if (part.empty()) continue;
        current /= part;
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            return std::unexpected(FileError::fromErrno(ENOTDIR, current, FileError::Operation::createFolder));
        }
        if (::mkdir(current.c_str(), 0700) != 0) {
            if (errno == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            return std::unexpected(FileError::fromErrno(errno, current, FileError::Operation::createFolder));
        }
        // The umask may have taken bits away; the folder is exactly owner-only.
        ::chmod(current.c_str(), 0700);
    }
    return {};
}

std::expected<void, FileError> writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
    expectOffMainThread("fsync");
    using Operation = FileError::Operation;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (auto created = createDirectories(folder); !created) return std::unexpected(created.error());

    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(FileError::fromErrno(errno, path, Operation::write));
    TemporaryFile temporary(fd, pattern);
    auto fail = [&](int error) { return std::unexpected(FileError::fromErrno(error, path, Operation::write)); };

    if (::fchmod(fd, 0600) != 0) return fail(errno);
    reachStage(testing::WriteStage::created, pattern);
    const long long limit = writeFaultAfter.load();
    if (limit >= 0) {
        // The injected full disk: what fits is written, then the write fails.
        std::size_t fits = std::min(bytes.size(), static_cast<std::size_t>(limit));
        if (!writeAll(fd, bytes.data(), fits)) return fail(errno);
        return fail(ENOSPC);
    }
    const std::size_t half = bytes.size() / 2;
    if (!writeAll(fd, bytes.data(), half)) return fail(errno);
    reachStage(testing::WriteStage::halfWritten, pattern);
    if (!writeAll(fd, bytes.data() + half, bytes.size() - half)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (temporary.close() != 0) return fail(errno);
    reachStage(testing::WriteStage::synced, pattern);
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) return fail(errno);
    temporary.release();
    // The new contents are in place; a folder that cannot be synced does not undo that.
    syncFolder(folder);
    return {};
}

namespace {

// The rest of `fd` (whose fstat is `info`), stopping once it holds more than `limit` bytes; the
// errno of a failed read otherwise.
std::expected<std::string, int> readAll(int fd, const struct stat& info, std::uint64_t limit) {
    std::string contents;
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        contents.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit)));
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (count == 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
        if (contents.size() > limit) break;
    }
    return contents;
}

}  // namespace

std::expected<std::string, FileError> readChosenFile(const std::filesystem::path& path, std::uint64_t limit) {
    const auto refuse = [&](std::string why) {
        FileError error;
        error.kind = FileError::Kind::unsuitable;
        error.path = path;
        error.detail = std::move(why);
        return std::unexpected(error);
    };
    // Not blocking: opening a pipe would wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(FileError::fromErrno(errno, path, FileError::Operation::read));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(FileError::fromErrno(errno, path, FileError::Operation::read));
    if (S_ISDIR(info.st_mode)) return std::unexpected(FileError::fromErrno(EISDIR, path, FileError::Operation::read));
    if (!S_ISREG(info.st_mode)) return refuse("it is not a regular file");
    const auto tooLarge = [&] { return refuse("it is larger than " + std::to_string(limit / (1024 * 1024)) + " MB"); };
    if (static_cast<std::uint64_t>(info.st_size) > limit) return tooLarge();
    // A file that grows while it is read is held to the same bound.
    auto contents = readAll(fd, info, limit);
    if (!contents) return std::unexpected(FileError::fromErrno(contents.error(), path, FileError::Operation::read));
    if (contents->size() > limit) return tooLarge();
    return std::move(*contents);
}

std::expected<std::string, FileError> readFile(const std::filesystem::path& path, std::uint64_t limit) {
    // A file reads as last saved: a save of it still with the file writer goes first.
    if (hasWritesFor(path)) flushWrites();
    return readChosenFile(path, limit);
}

std::expected<std::filesystem::path, FileError> moveAside(const std::filesystem::path& path, std::string_view tag) {
    using Operation = FileError::Operation;
    const std::string base = path.filename().string() + "." + std::string(tag);
    constexpr int attempts = 10000;
    for (int number = 1; number <= attempts; ++number) {
        std::filesystem::path candidate =
            path.parent_path() / (number == 1 ? base : base + "-" + std::to_string(number));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return std::unexpected(FileError::fromErrno(errno, path, Operation::moveAside));
        // A file system without the no-replace rename: a hard link is just as unable to
        // replace an existing name.
        if (::link(path.c_str(), candidate.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(FileError::fromErrno(errno, path, Operation::moveAside));
        }
        if (::unlink(path.c_str()) != 0) {
            int error = errno;
            ::unlink(candidate.c_str());
            return std::unexpected(FileError::fromErrno(error, path, Operation::moveAside));
        }
        return candidate;
    }
    return std::unexpected(FileError::fromErrno(EEXIST, path, Operation::moveAside));
}

SetAside setAsideUnreadable(const std::filesystem::path& path, std::string_view tag, std::string_view why) {
    SetAside result;
    result.sentence = std::string(why);
    auto moved = moveAside(path, tag);
    if (moved) {
        result.movedTo = *moved;
        result.sentence += " It was moved aside as \u201C" + moved->filename().string() + "\u201D.";
    } else if (moved.error().kind != FileError::Kind::notFound) {
        // Gone meanwhile is out of the way too; anything else keeps it where it is.
        result.stillInPlace = true;
        result.sentence += " " + moved.error().description() + " It is left in place.";
    }
    return result;
}

namespace {

// writeAtomically's temporary name: "." + a name + "." + mkostemp's six letters or digits.
bool isTemporaryName(const std::string& name) {
    constexpr std::size_t letters = 6;
    if (name.size() < 1 + 1 + 1 + letters || name.front() != '.') return false;
    const std::size_t dot = name.size() - letters - 1;
    if (name[dot] != '.') return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

std::size_t removeStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds keptYoungerThan,
                                   std::size_t limit) {
    expectOffMainThread("a walk of the program's folders");
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return 0;
    const auto before = fs::file_time_type::clock::now() - keptYoungerThan;
    std::size_t removed = 0;
    for (std::size_t seen = 0; walk != fs::recursive_directory_iterator() && seen < limit; walk.increment(error), ++seen) {
        if (error) break;
        const auto& entry = *walk;
        std::error_code ignored;
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
        if (!isTemporaryName(entry.path().filename().string())) continue;
        const auto changed = entry.last_write_time(ignored);
        if (ignored || changed > before) continue;
        if (fs::remove(entry.path(), ignored)) ++removed;
    }
    return removed;
}

namespace testing {

void failWritesAfter(std::size_t bytes) {
    constexpr auto most = static_cast<std::size_t>(std::numeric_limits<long long>::max());
    writeFaultAfter.store(static_cast<long long>(std::min(bytes, most)));
}

void clearWriteFault() { writeFaultAfter.store(-1); }
void setWriteStageHook(WriteStageHook hook) { writeStageHook.store(hook); }

}  // namespace testing
}  // namespace files
}  // namespace pellory::platform
