// PelloryNetFilter: the network filter, run by systemd as root. It sees every new connection on
// the machine, records each with the process that owns it, and serves the records to the Pellory
// program of its own install on its socket in /run/pellory (or the folder given).
#include <filesystem>
#include <iostream>
#include <string_view>

#include "PlatformKit/bundle/InstallLayout.h"
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/ExecutableFile.h"
#include "netfilter/NetFilterProgram.h"
#include "netshared/NetFilterCall.h"
#include "signing/CodeIdentity.h"

PELLORY_DECLARE_CODE_IDENTITY("com.veskor.pellory.netfilter", "1");

using namespace pellory;

int main(int argc, char** argv) {
    // The socket's folder can be moved, for a check of an installed copy beside a running one.
    std::filesystem::path folder = std::filesystem::path(net::NetFilterIdentity::socketPath).parent_path();
    if (argc == 3 && std::string_view(argv[1]) == "--socket-folder" && argv[2][0] == '/') {
        folder = argv[2];
    } else if (argc > 1) {
        std::cerr << "Usage: PelloryNetFilter [--socket-folder ABSOLUTE-FOLDER]. The network filter takes no other "
                     "arguments.\n";
        return 64;
    }
    const auto own = platform::ownExecutablePath();
    if (!own) {
        std::cerr << "The network filter could not find its own executable, so it cannot tell which program to "
                     "serve.\n";
        return 70;
    }
    const auto client = platform::InstallLayout::ofSystemProgramIn(own->parent_path()).program();
    const auto clientDigest = CodeIdentity::cdHash(client);
    if (!clientDigest) {
        std::cerr << "The network filter could not read the program at " << client.string()
                  << ", so it would serve no one; it exits.\n";
        return 70;
    }

    net::NetFilterProgramOptions options;
    const std::filesystem::path socket(net::NetFilterIdentity::socketPath);
    options.service.folder = folder;
    options.service.socketName = socket.filename();
    options.service.team = CodeIdentity::ownTeamID();
    options.service.clientDigest = clientDigest;
    options.service.clientProgram = client;
    // The program's file belongs to whoever installed it, who keeps seats of their own.
    if (const auto place = platform::placeOfFile(client)) options.service.installOwner = place->owner;
    options.service.cdHash = CodeIdentity::ownCDHash();
    if (const auto identity = platform::ownEmbeddedIdentity()) {
        options.service.build = identity->build;
        options.service.shortVersion = identity->build;
    }
    return net::runNetFilter(std::move(options));
}
