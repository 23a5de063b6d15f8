#pragma once
// A private X server and the program's connection to it; a test skips, saying why, where Xvfb
// cannot start.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PlatformKit/testing/X11Session.h"
#include "PlatformKitLinux/x11/Connection.h"

namespace pellory::platform::testing {

class X11ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        session_ = X11Session::start(&why);
        if (!session_) GTEST_SKIP() << why;
        auto opened = x11::Connection::open(session_->display());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        connection_ = *opened;
    }
    // Whether a subclass's SetUp goes on after this one's.
    bool isReady() const { return connection_ != nullptr; }

    std::unique_ptr<X11Session> session_;
    std::shared_ptr<x11::Connection> connection_;
};

}  // namespace pellory::platform::testing
