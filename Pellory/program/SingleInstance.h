#pragma once
// One running copy per user: a second launch hands over to the running one, which then acts as
// the platform's "reopen" does, and exits. Main thread only.
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace pellory {

class SingleInstance {
public:
    // The socket in $XDG_RUNTIME_DIR, else in the support folder; both are the user's own.
    static std::filesystem::path defaultSocketPath();

    explicit SingleInstance(std::filesystem::path socketPath = defaultSocketPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another copy answered and was asked to reopen: this one should exit.
    bool handOverToRunningInstance();
    // Starts answering later launches; `onReopen` runs for each one from the same user.
    bool listen(std::function<void()> onReopen);

    static constexpr const char* reopenMessage = "reopen\n";

private:
    std::filesystem::path socketPath_;
    QLocalServer* server_ = nullptr;
    std::function<void()> onReopen_;
};

}  // namespace pellory
