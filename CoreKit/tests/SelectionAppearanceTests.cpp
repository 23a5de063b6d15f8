#include <gtest/gtest.h>

#include <unordered_set>

#include "CoreKit/selection/SelectionAppearance.h"

namespace pellory {
namespace {

TEST(SelectionBarSize, MetricsTable) {
    struct Row {
        SelectionBarSize size;
        const char* rawValue;
        const char* displayName;
        double metrics[7];
    };
    const Row rows[] = {
        {SelectionBarSize::small, "small", "Small", {11, 12, 19, 22, 5, 1, 6}},
        {SelectionBarSize::medium, "medium", "Medium", {13, 14, 23, 26, 7, 2, 8}},
        {SelectionBarSize::large, "large", "Large", {15, 17, 28, 32, 9, 3, 10}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(allSelectionBarSizes[i], row.size);
        EXPECT_EQ(rawValue(row.size), row.rawValue);
        EXPECT_EQ(id(row.size), row.rawValue);
        EXPECT_EQ(selectionBarSizeNamed(row.rawValue), row.size);
        EXPECT_EQ(displayName(row.size), row.displayName);
        const double actual[] = {fontSize(row.size),        iconSize(row.size),          buttonHeight(row.size),
                                 iconButtonWidth(row.size), horizontalPadding(row.size), spacing(row.size),
                                 cornerRadius(row.size)};
        for (std::size_t m = 0; m < 7; ++m) EXPECT_EQ(actual[m], row.metrics[m]) << "metric " << m;
    }
    EXPECT_EQ(selectionBarSizeNamed("Medium"), std::nullopt);
}

TEST(SelectionBarLabels, WhatEachShows) {
    struct Row {
        SelectionBarLabels labels;
        const char* rawValue;
        const char* displayName;
        bool icon, text;
    };
    const Row rows[] = {
        {SelectionBarLabels::icon, "icon", "Icons", true, false},
        {SelectionBarLabels::text, "text", "Words", false, true},
        {SelectionBarLabels::both, "both", "Icons and words", true, true},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(allSelectionBarLabels[i], row.labels);
        EXPECT_EQ(rawValue(row.labels), row.rawValue);
        EXPECT_EQ(selectionBarLabelsNamed(row.rawValue), row.labels);
        EXPECT_EQ(displayName(row.labels), row.displayName);
        EXPECT_EQ(showsIcon(row.labels), row.icon);
        EXPECT_EQ(showsText(row.labels), row.text);
    }
    EXPECT_EQ(selectionBarLabelsNamed("icons"), std::nullopt);
}

TEST(SelectionAppearance, DefaultAndStoredForm) {
    EXPECT_EQ(SelectionAppearance::default_,
              (SelectionAppearance{SelectionBarSize::medium, SelectionBarLabels::icon, false}));
    const SelectionAppearance large{SelectionBarSize::large, SelectionBarLabels::both, true};
    EXPECT_EQ(large.encoded(), R"({"size":"large","labels":"both","isBold":true})");
    EXPECT_EQ(SelectionAppearance::decode(large.encoded()), large);

    std::unordered_set<SelectionAppearance> all;
    for (auto size : allSelectionBarSizes)
        for (auto labels : allSelectionBarLabels)
            for (bool bold : {false, true}) {
                const SelectionAppearance appearance{size, labels, bold};
                EXPECT_EQ(SelectionAppearance::decode(appearance.encoded()), appearance);
                all.insert(appearance);
            }
    EXPECT_EQ(all.size(), 18u);
}

TEST(SelectionAppearance, Reading) {
    struct Case {
        const char* json;
        std::optional<SelectionAppearance> expected;
    };
    const Case cases[] = {
        {R"({"isBold":false,"labels":"text","size":"small","extra":[1]})",
         SelectionAppearance{SelectionBarSize::small, SelectionBarLabels::text, false}},
        {R"({"size":"huge","labels":"icon","isBold":false})", std::nullopt},
        {R"({"size":"medium","labels":"icon"})", std::nullopt},
        {R"({"size":"medium","labels":"words","isBold":false})", std::nullopt},
        {R"({"size":"medium","labels":"icon","isBold":"false"})", std::nullopt},
        {R"({"size":"medium","labels":"icon","isBold":0})", std::nullopt},
        {R"({"labels":"icon","isBold":false})", std::nullopt},
        {R"([])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(SelectionAppearance::decode(c.json), c.expected);
    }
}

}  // namespace
}  // namespace pellory
