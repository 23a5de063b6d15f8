#include <gtest/gtest.h>

#include <string>

#include "Pellory/program/MouseRecorderSelfTest.h"

namespace pellory {
namespace {

using Diagnostics::HeardStroke;
using D = GestureDirection;

TEST(MouseRecorderSelfTest, WhatThePadHeardIsDescribedAsTheReportPrintsIt) {
    const struct {
        HeardStroke::Snapshot snapshot;
        std::string expected;
    } cases[] = {
        {{}, "nothing at all"},
        {{{D::right}, false, 0}, "nothing at all"},
        {{{D::right}, true, 1}, "→ (1 release, drew=true)"},
        {{{}, false, 1}, "no shape (1 release, drew=false)"},
        {{{D::left, D::up, D::down}, true, 3}, "←↑↓ (3 releases, drew=true)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Diagnostics::describe(c.snapshot), c.expected);
}

TEST(MouseRecorderSelfTest, HeardStrokeKeepsTheLastShapeAndCountsReleasesUntilReset) {
    HeardStroke heard;
    heard.heard({D::right}, true);
    heard.heard({}, false);
    EXPECT_EQ(heard.snapshot(), (HeardStroke::Snapshot{{}, false, 2}));
    heard.reset();
    EXPECT_EQ(heard.snapshot(), HeardStroke::Snapshot{});
}

}  // namespace
}  // namespace pellory
