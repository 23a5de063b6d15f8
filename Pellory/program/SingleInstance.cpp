#include "Pellory/program/SingleInstance.h"

#include <fmt/format.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <memory>

#include "CoreKit/logs/Log.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/Environment.h"

namespace pellory {
namespace {

std::filesystem::path lockPathBeside(const std::filesystem::path& socketPath) {
    auto path = socketPath;
    path += ".lock";
    return path;
}

// The kernel's record of the peer, taken at connect: a peer that has already gone is still the
// user it was.
bool isOwnUser(const QLocalSocket& socket) {
    const auto user = platform::peerUserOfSocket(static_cast<int>(socket.socketDescriptor()));
    return user && *user == platform::ownUserID();
}

}  // namespace

std::filesystem::path SingleInstance::defaultSocketPath() {
    if (const auto runtime = platform::environmentVariable("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && std::filesystem::is_directory(*runtime))
        return std::filesystem::path(*runtime) / "com.veskor.pellory.instance";
    return platform::files::supportDirectory() / "instance.socket";
}

SingleInstance::SingleInstance(std::filesystem::path socketPath, int handOverMilliseconds)
    : socketPath_(std::move(socketPath)), handOverMilliseconds_(handOverMilliseconds) {}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
        delete server_;
    }
}

SingleInstance::Outcome SingleInstance::claim() {
    if (auto created = platform::files::createDirectories(socketPath_.parent_path()); !created) {
        failure_ = created.error().description();
        return Outcome::failed;
    }
    auto lock = platform::FileLock::tryAcquire(lockPathBeside(socketPath_));
    if (!lock) {
        failure_ = "Pellory could not tell whether it is already running: " + lock.error().description();
        return Outcome::failed;
    }
    if (lock->has_value()) {
        lock_ = std::move(**lock);
        return Outcome::primary;
    }
    if (handOver()) return Outcome::handedOver;
    failure_ = "Pellory is already running, but the running copy did not answer within " +
               fmt::format("{:g}", handOverMilliseconds_ / 1000.0) + " seconds.";
    return Outcome::failed;
}

bool SingleInstance::handOver() {
    const QDeadlineTimer deadline(handOverMilliseconds_);
    const auto name = QString::fromStdString(socketPath_.string());
    // The holder may still be between taking the lock and listening: try until the deadline.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            // Hand over only to a copy run by this user.
            if (!isOwnUser(socket)) return false;
            socket.write(reopenMessage);
            if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
                return false;
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

std::optional<std::string> SingleInstance::ask(const std::filesystem::path& socketPath, std::string_view request,
                                               int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    const auto remaining = [&deadline] { return static_cast<int>(std::max<qint64>(1, deadline.remainingTime())); };
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    if (!socket.waitForConnected(remaining()) || !isOwnUser(socket)) return std::nullopt;
    socket.write(request.data(), static_cast<qint64>(request.size()));
    if (!socket.waitForBytesWritten(remaining())) return std::nullopt;
    QByteArray answer;
    // The copy hangs up once it has said everything.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(remaining()))
        answer += socket.readAll();
    answer += socket.readAll();
    if (socket.state() == QLocalSocket::ConnectedState) return std::nullopt;
    return answer.toStdString();
}

std::optional<RunningBindings> SingleInstance::askRunningBindings(const std::filesystem::path& socketPath) {
    // The socket needs an event dispatcher, which a probe started before the application has not.
    static int argc = 1;
    static char name[] = "Pellory";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (QCoreApplication::instance() == nullptr) application = std::make_unique<QCoreApplication>(argc, argv);
    const auto answer = ask(socketPath, bindingsMessage);
    if (!answer) return std::nullopt;
    return RunningBindings::decode(*answer);
}

bool SingleInstance::listen(std::function<void()> onReopen, std::function<std::string()> describeBindings) {
    onReopen_ = std::move(onReopen);
    describeBindings_ = std::move(describeBindings);
    server_ = new QLocalServer();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const auto name = QString::fromStdString(socketPath_.string());
    // This copy holds the lock, so a socket file left here is a dead copy's.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        Log::core().error("Could not listen for later launches at {public}: {public}", socketPath_.string(),
                          server_->errorString().toStdString());
        return false;
    }
    QObject::connect(server_, &QLocalServer::newConnection, server_, [this] {
        while (auto* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!isOwnUser(*socket)) {
                Log::core().error("Refused a launch request from another user");
                socket->abort();
                continue;
            }
            auto read = [this, socket] {
                if (!socket->canReadLine()) return;
                const QByteArray message = socket->readLine();
                if (message == reopenMessage) {
                    Log::core().info("A later launch asked this copy to reopen");
                    if (onReopen_) onReopen_();
                } else if (message == bindingsMessage && describeBindings_) {
                    socket->write(QByteArray::fromStdString(describeBindings_()));
                }
                // What was written still goes out before the connection closes.
                socket->disconnectFromServer();
            };
            QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
            // The request may have arrived with the connection.
            read();
        }
    });
    return true;
}

}  // namespace pellory
