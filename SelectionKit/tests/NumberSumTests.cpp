#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "SelectionKit/NumberSum.h"

namespace pellory {
namespace {

const std::map<std::string, NumberLocale, std::less<>>& locales() {
    static const std::map<std::string, NumberLocale, std::less<>> table{
        {"en_US", {U'.', {U','}, 3, 3}},
        {"de_DE", {U',', {U'.'}, 3, 3}},
        {"fr_FR", {U',', {U'\u202f', U'\u00a0'}, 3, 3}},
        {"de_CH", {U'.', {U'\u2019', U'\''}, 3, 3}},
        {"hi_IN", {U'.', {U','}, 3, 2}},
    };
    return table;
}

const NumberLocale& locale(std::string_view name) { return locales().find(name)->second; }

struct SumCase {
    std::string locale;
    std::string text;
    // The total's plain text; none when no sum is given.
    std::optional<std::string> total;
    int count = 0;
    std::optional<std::string> currency;
};

void expectSum(const SumCase& item) {
    SCOPED_TRACE(item.locale + ": " + item.text);
    const auto result = NumberSum::sum(item.text, locale(item.locale));
    ASSERT_EQ(result.has_value(), item.total.has_value());
    if (!result) return;
    EXPECT_EQ(result->total.description(), *item.total);
    EXPECT_EQ(result->count, item.count);
    EXPECT_EQ(result->currency, item.currency);
}

TEST(NumberSum, ReadsSelectionsOfAmounts) {
    const SumCase cases[] = {
        {"en_US", "12 15 7", "34", 3},
        {"en_US", "Total 12 and 15", std::nullopt},
        {"en_US", "12 15 apples", "27", 2},
        {"en_US", "42", std::nullopt},
        {"en_US", "", std::nullopt},
        {"en_US", "$12.50 $7.25", "19.75", 2, "$"},
        {"en_US", "$12 \u20ac7", "19", 2},
        {"en_US", "12 $7", "19", 2, "$"},
        {"en_US", "12\u20ac 7\u20ac", "19", 2, "\u20ac"},
        {"en_US", "\u00a35 \u20b92 \u20bd1 \u20ba1 \u00a51", "10", 5},
        {"en_US", "(12.50) 20", "7.5", 2},
        {"en_US", "(-5) 10", "5", 2},
        {"en_US", "\u22125 10", "5", 2},
        {"en_US", "+5 10", "15", 2},
        {"en_US", "-$5 10", std::nullopt},
        {"en_US", "1.5k 500", "2000", 2},
        {"en_US", "2M 1", "2000001", 2},
        {"en_US", "3b 1K 1m", "3001001000", 3},
        {"en_US", "k 5", std::nullopt},
        {"en_US", "50% 25%", "75", 2},
        {"en_US", "1,234 5", "1239", 2},
        {"en_US", "1,25 1", "2.25", 2},
        {"en_US", ",125 1", "126", 2},
        {"en_US", "1.234,56 1", "1235.56", 2},
        {"en_US", "1,234.56 1", "1235.56", 2},
        {"en_US", "12kg 5 6 7", "18", 3},
        {"en_US", "3/4 5 6 7", "18", 3},
        {"en_US", "12, 15; 7:", "34", 3},
        {"en_US", "12\t15\n7\r\n1\u30002\u20283", "40", 6},
        {"en_US", "0.1 0.2", "0.3", 2},
        {"en_US", ". 5 6", "11", 2},
        {"en_US", "5. .5", "5.5", 2},
        {"en_US", "\u0661\u0662 5 6", "11", 2},
        {"en_US", "12 \xff\xfe 7", "19", 2},
    };
    for (const auto& item : cases) expectSum(item);
}

// Separators mean what the locale makes them mean, and forms that no grouping writes are never read
// as grouping, whatever the locale.
TEST(NumberSum, ReadsSeparatorsByTheLocale) {
    const SumCase cases[] = {
        {"en_US", "1,234,567 1", "1234568", 2},
        {"de_DE", "1,234,567 1", "1234568", 2},
        {"de_DE", "1.234.567 1", "1234568", 2},
        {"en_US", "1.234.567 1", "1234568", 2},
        {"en_US", "1,234,567.25 1", "1234568.25", 2},
        {"de_DE", "1.234.567,25 1", "1234568.25", 2},
        {"en_US", "0,125 1", "1.125", 2},
        {"de_DE", "0,125 1", "1.125", 2},
        {"en_US", "0.125 1", "1.125", 2},
        {"de_DE", "0.125 1", "1.125", 2},
        {"en_US", "1,234 1", "1235", 2},
        {"de_DE", "1,234 1", "2.234", 2},
        {"fr_FR", "1,234 1", "2.234", 2},
        {"de_CH", "1,234 1", "1235", 2},
        {"hi_IN", "1,234 1", "1235", 2},
        {"en_US", "1.500 1", "2.5", 2},
        {"de_DE", "1.500 1", "1501", 2},
        {"en_US", "1234,567 1", "1235.567", 2},
        {"de_DE", "12,50 1", "13.5", 2},
        {"fr_FR", "1\u202f234,56 1", "1235.56", 2},
        {"fr_FR", "1\u00a0234\u00a0567 1", "1234568", 2},
        {"fr_FR", "12\u202f500\u20ac 1\u202f000\u20ac", "13500", 2, "\u20ac"},
        {"fr_FR", "12\u202f5000 1", "5013", 3},
        {"fr_FR", "1 234 5", "240", 3},
        {"en_US", "1\u202f234 5", "240", 3},
        {"de_CH", "1'234.50 1", "1235.5", 2},
        {"de_CH", "1\u2019000 5", "1005", 2},
        {"en_US", "1'000 5 6", "11", 2},
        {"hi_IN", "12,34,567.50 1", "1234568.5", 2},
        {"hi_IN", "1,234,567 1", "1234568", 2},
        {"en_US", "12,34,567 1 2", "3", 2},
        {"en_US", "1,2345,678 5 6", "11", 2},
        {"en_US", "1,234.567.8 5 6", "11", 2},
        {"de_DE", "01.234 5 6", "12.234", 3},
        {"en_US", "1,,234 5 6", "11", 2},
    };
    for (const auto& item : cases) expectSum(item);
}

TEST(NumberSum, AddsExactlyAndKeepsHugeNumbersApproximate) {
    std::string cents;
    for (int index = 0; index < 1000; ++index) cents += "0.01 ";
    expectSum({"en_US", cents, "10", 1000});
    // Beyond 36 digits the smaller addend is rounded away rather than overflowing.
    expectSum(
        {"en_US", "123456789012345678901234567890123456000000 1", "123456789012345678901234567890123456000000", 2});
    expectSum({"en_US", "1b 0.000000000000000000000000000000000001", "1000000000", 2});
}

TEST(NumberSum, FormatsTheTotalInTheLocale) {
    struct Case {
        std::string locale;
        std::string total;
        std::optional<std::string> currency;
        std::string formatted;
    };
    const Case cases[] = {
        {"en_US", "1234", std::nullopt, "1,234"},
        {"en_US", "1234.5", std::nullopt, "1,234.50"},
        {"en_US", "999", std::nullopt, "999"},
        {"en_US", "0", std::nullopt, "0"},
        {"en_US", "0.125", std::nullopt, "0.12"},
        {"en_US", "0.135", std::nullopt, "0.14"},
        {"en_US", "2.999", std::nullopt, "3.00"},
        {"en_US", "12.5", "\u20ac", "\u20ac12.50"},
        {"de_DE", "1234.5", std::nullopt, "1.234,50"},
        {"fr_FR", "1234567.891", std::nullopt, "1\u202f234\u202f567,89"},
        {"de_CH", "1234.5", std::nullopt, "1\u2019234.50"},
        {"hi_IN", "1234567", std::nullopt, "12,34,567"},
        {"hi_IN", "123", std::nullopt, "123"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.locale + ": " + item.total);
        const NumberSum::Result result{*Decimal::parse(item.total), 2, item.currency};
        EXPECT_EQ(result.formatted(locale(item.locale)), item.formatted);
    }
    const NumberSum::Result negative{-*Decimal::parse("1234.5"), 2, "$"};
    EXPECT_EQ(negative.formatted(locale("en_US")), "$-1,234.50");
    const NumberSum::Result tinyNegative{-*Decimal::parse("0.001"), 2, std::nullopt};
    EXPECT_EQ(tinyNegative.formatted(locale("en_US")), "0.00");
}

TEST(Decimal, ParsesAddsAndRounds) {
    struct Case {
        std::string text;
        std::optional<std::string> description;
    };
    const Case parses[] = {
        {"0", "0"},
        {"000.000", "0"},
        {"12.50", "12.5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1000", "1000"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-1", std::nullopt},
        {"1e5", std::nullopt},
        {"0.0000000000000000000000000000000000000000001", "0.0000000000000000000000000000000000000000001"},
        {"1234567890123456789012345678901234565", "1234567890123456789012345678901234560"},
        {"1234567890123456789012345678901234575", "1234567890123456789012345678901234580"},
        {"1234567890123456789012345678901234565001", "1234567890123456789012345678901234570000"},
    };
    for (const auto& item : parses) {
        SCOPED_TRACE(item.text);
        const auto value = Decimal::parse(item.text);
        ASSERT_EQ(value.has_value(), item.description.has_value());
        if (value) {
            EXPECT_EQ(value->description(), *item.description);
        }
    }
    EXPECT_EQ(*Decimal::parse("1.50"), *Decimal::parse("1.5"));
    EXPECT_EQ((*Decimal::parse("1.5") + -*Decimal::parse("1.5")), Decimal());
    EXPECT_EQ((Decimal(-3) + Decimal(1)).description(), "-2");
    EXPECT_EQ(Decimal(15).scaledByPowerOfTen(-1).description(), "1.5");
    EXPECT_EQ((-*Decimal::parse("2.345")).rounded(2).description(), "-2.34");
    EXPECT_EQ((-*Decimal::parse("2.355")).rounded(2).description(), "-2.36");
}

}  // namespace
}  // namespace pellory
