#include "Pellory/program/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>

#include "CoreKit/Log.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "PlatformKit/files/Files.h"

namespace pellory {
namespace {

constexpr int handOverMilliseconds = 1000;

}  // namespace

std::filesystem::path SingleInstance::defaultSocketPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && std::filesystem::is_directory(runtime))
        return std::filesystem::path(runtime) / "com.veskor.pellory.instance";
    return platform::files::supportDirectory() / "instance.socket";
}

SingleInstance::SingleInstance(std::filesystem::path socketPath) : socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
        delete server_;
    }
}

bool SingleInstance::handOverToRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_.string()));
    if (!socket.waitForConnected(handOverMilliseconds)) return false;
    // Hand over only to a copy run by this user.
    auto peer = platform::peerOfSocket(static_cast<int>(socket.socketDescriptor()));
    if (!peer || peer->uid != platform::ownUserID()) return false;
    socket.write(reopenMessage);
    socket.waitForBytesWritten(handOverMilliseconds);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(std::function<void()> onReopen) {
    onReopen_ = std::move(onReopen);
    (void)platform::files::createDirectories(socketPath_.parent_path());
    server_ = new QLocalServer();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const auto name = QString::fromStdString(socketPath_.string());
    // Nobody answered handOverToRunningInstance, so a socket file left here is a dead copy's.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        Log::core().error("Could not listen for later launches at {public}: {public}", socketPath_.string(),
                          server_->errorString().toStdString());
        return false;
    }
    QObject::connect(server_, &QLocalServer::newConnection, server_, [this] {
        while (auto* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto peer = platform::peerOfSocket(static_cast<int>(socket->socketDescriptor()));
            if (!peer || peer->uid != platform::ownUserID()) {
                Log::core().error("Refused a launch request from another user");
                socket->abort();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) return;
                if (socket->readLine() == reopenMessage && onReopen_) onReopen_();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace pellory
