#pragma once
// A served folder with friendly and hostile entries, and things outside it to reach for.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "PlatformKit/testing/TemporaryHome.h"

namespace pellory::testing {

class SiteFixture {
public:
    SiteFixture() {
        namespace fs = std::filesystem;
        using platform::testing::writeFixtureFile;
        const fs::path top = home_.path();
        writeFixtureFile(top / "secret.txt", "outside");
        writeFixtureFile(top / "site2" / "secret.txt", "sibling");
        writeFixtureFile(root() / "hello.txt", "hello");
        writeFixtureFile(root() / "a b.txt", "space");
        writeFixtureFile(root() / "a+b.txt", "plus");
        writeFixtureFile(root() / "notes.md", "# notes");
        writeFixtureFile(root() / "quote\"name.txt", "quote");
        writeFixtureFile(root() / "new\nline.txt", "newline");
        writeFixtureFile(root() / "sub" / "index.html", "<p>sub</p>");
        writeFixtureFile(root() / "only-htm" / "index.htm", "<p>htm</p>");
        writeFixtureFile(root() / "both" / "index.html", "html");
        writeFixtureFile(root() / "both" / "index.htm", "htm");
        writeFixtureFile(root() / "PAGE.HTML", "<p>upper</p>");
        fs::create_directories(root() / "docs");
        fs::create_directories(root() / "folder-index" / "index.html");
        fs::create_symlink("hello.txt", root() / "link-in");
        fs::create_symlink("../secret.txt", root() / "link-out");
        fs::create_symlink("..", root() / "dirlink-out");
        fs::create_symlink("nowhere", root() / "dangling");
        // Index pages that are links: one to a file of the folder, one to a secret outside it.
        fs::create_directories(root() / "index-in");
        fs::create_symlink("../hello.txt", root() / "index-in" / "index.html");
        fs::create_directories(root() / "index-out");
        fs::create_symlink("../../secret.txt", root() / "index-out" / "index.html");
        // Linux names are bytes: this one is Latin-1, not UTF-8.
        writeFixtureFile(root() / "caf\xe9.txt", "latin");
        fs::create_symlink("site", top / "sitelink");
        ::mkfifo((root() / "pipe.txt").c_str(), 0600);
        big_ = std::string(300 * 1024, 'x');
        for (std::size_t i = 0; i < big_.size(); i += 4096) big_[i] = static_cast<char>('a' + (i / 4096) % 26);
        writeFixtureFile(root() / "big.bin", big_);
    }

    std::filesystem::path top() const { return home_.path(); }
    // Resolved, as the server reports files.
    std::filesystem::path root() const { return std::filesystem::canonical(home_.path()) / "site"; }
    const std::string& big() const { return big_; }

private:
    platform::testing::TemporaryHome home_;
    std::string big_;
};

}  // namespace pellory::testing
