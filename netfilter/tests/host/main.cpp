// PelloryNetFilterTestHost: the network filter over this machine's live socket table, run as the
// test's user, for the end-to-end tests; never installed.
//
//   PelloryNetFilterTestHost FOLDER CLIENT [--no-team]
//
// The socket lives in FOLDER, which belongs to the user running it; clients must run the
// executable CLIENT and carry the test team's Pellory identity. With --no-team the filter has no
// signing team, as an unsigned build has none.
#include <filesystem>
#include <iostream>
#include <string_view>

#include "PlatformKit/codeidentity/EmbeddedIdentity.h"
#include "PlatformKit/codeidentity/PeerProcess.h"
#include "netfilter/NetFilterProgram.h"
#include "signing/CodeIdentity.h"

PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("TESTTEAM01", "com.veskor.pellory.netfilter", "7");

using namespace pellory;

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "--no-team")) {
        std::cerr << "Usage: PelloryNetFilterTestHost FOLDER CLIENT [--no-team]. Give the socket's folder and the "
                     "client's executable.\n";
        return 64;
    }
    const std::filesystem::path client = argv[2];
    const auto clientDigest = CodeIdentity::cdHash(client);
    if (!clientDigest) {
        std::cerr << "The test host could not read the client at " << client.string() << ".\n";
        return 70;
    }
    net::NetFilterProgramOptions options;
    options.service.folder = argv[1];
    options.service.testingFolderOwner = platform::ownUserID();
    if (argc == 3) options.service.team = CodeIdentity::ownTeamID();
    // Pinned by file as well as by digest, as the installed filter pins its program.
    options.service.clientDigest = clientDigest;
    options.service.clientProgram = client;
    options.service.cdHash = CodeIdentity::ownCDHash();
    options.service.build = "7";
    options.service.shortVersion = "1.0";
    return net::runNetFilter(std::move(options));
}
