#include <gtest/gtest.h>

#include "VaultKit/Masking.h"

namespace pellory {
namespace {

using Masking::Style;

struct MaskCase {
    std::string text;
    Style style;
    std::string expected;
};

TEST(MaskingTest, MasksKeepingSeparatorsOrTheTail) {
    const MaskCase cases[] = {
        {"4111 1111 1111 1234", Style::grouped, "•••• •••• •••• 1234"},
        {"12-3", Style::grouped, "••-•"},
        // The last four of an IBAN cross into the next-to-last group.
        {"GB82 WEST 1234 5698 7654 32", Style::grouped, "•••• •••• •••• •••• ••54 32"},
        {"", Style::tail, ""},
        {"  abcd  ", Style::tail, "••••"},
        {"abcde", Style::tail, "•bcde"},
        {"123456789", Style::tail, "•••••6789"},
        {std::string(36, 'x') + "WXYZ", Style::tail, "••••••••••••••••WXYZ"},
        {"ünïcode", Style::tail, "•••code"},
    };
    for (const auto& c : cases) EXPECT_EQ(Masking::mask(c.text, c.style), c.expected) << c.text;
}

TEST(MaskingTest, SummariesForListRows) {
    const std::pair<std::string, std::string> lastFour[] = {
        {"12-34", ""}, {"1234-5678", "•••• 5678"}, {"", ""}, {"a b c d e", "•••• bcde"}};
    for (const auto& [text, expected] : lastFour) EXPECT_EQ(Masking::lastFour(text), expected) << text;

    EXPECT_EQ(Masking::bothEnds(" 0x12345678ab "), "0x12345678ab");
    EXPECT_EQ(Masking::bothEnds("0x52908400098527886E0F7030069857D2E4169EE7"), "0x5290…9EE7");
}

TEST(MaskingTest, FormatsExpiriesAndCardNumbers) {
    const std::pair<std::string, std::string> expiries[] = {{"", ""},         {"1", "1"},        {"12", "12"},
                                                            {"123", "12/3"},  {"1225", "12/25"}, {"12/2025", "12/20"},
                                                            {"١٢٢٥", "١٢/٢٥"}};
    for (const auto& [text, expected] : expiries) EXPECT_EQ(Masking::formatExpiry(text), expected) << text;

    const std::pair<std::string, std::string> numbers[] = {
        {"no digits", ""},
        {"4111-1111-1111-1111", "4111 1111 1111 1111"},
        {"4111111111111111123", "4111 1111 1111 1111 123"},
        {"371449635398431", "3714 496353 98431"},
        {"37144963539843199", "3714 496353 98431 99"},
        {std::string(25, '1'), "1111 1111 1111 1111 1111 11111"},
    };
    for (const auto& [text, expected] : numbers) EXPECT_EQ(Masking::formatCardNumber(text), expected) << text;
}

TEST(MaskingTest, CardBrandsByFirstMatchingRule) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"4", std::nullopt},
        {"41", "Visa"},
        {"34", "American Express"},
        {"37", "American Express"},
        {"51", "Mastercard"},
        {"55", "Mastercard"},
        {"56", std::nullopt},
        {"222", std::nullopt},
        {"2221", "Mastercard"},
        {"2720", "Mastercard"},
        {"2721", std::nullopt},
        {"6011", "Discover"},
        {"65", "Discover"},
        {"62", "UnionPay"},
        {"3528", "JCB"},
        {"3589", "JCB"},
        {"36", "Diners Club"},
        {"38", "Diners Club"},
        {"30", std::nullopt},
        {"301", "Diners Club"},
        {"306", std::nullopt},
        {"4111 1111", "Visa"},
        {"٤١", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Masking::cardBrand(text), expected) << text;
}

TEST(MaskingTest, LuhnCheck) {
    EXPECT_TRUE(Masking::passesLuhn("4111 1111 1111 1111"));
    EXPECT_FALSE(Masking::passesLuhn("4111 1111 1111 1112"));
    EXPECT_TRUE(Masking::passesLuhn("3714-4963-5398-431"));
    EXPECT_FALSE(Masking::passesLuhn("00000000000"));  // eleven digits are too few
    EXPECT_TRUE(Masking::passesLuhn("000000000000"));
}

}  // namespace
}  // namespace pellory
