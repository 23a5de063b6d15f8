#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signing/Requirement.h"

namespace pellory {
namespace {

using R = Requirement;

std::vector<R::Node> nodesOf(std::string_view text) {
    const auto compiled = R::compile(text);
    EXPECT_TRUE(compiled) << text << ": " << (compiled ? "" : compiled.error().description());
    return compiled ? compiled->nodes : std::vector<R::Node>{};
}

TEST(RequirementTest, CompilesIntoNodesAfterTheirOperands) {
    EXPECT_EQ(nodesOf(R"(!(identifier a or cdhash H"0aFF") and info[CFBundleVersion] >= "1.2")"),
              (std::vector<R::Node>{R::Identifier{"a"}, R::CDHash{"0aff"}, R::Or{0, 1}, R::Not{2},
                                    R::Info{"CFBundleVersion", R::Comparison::greaterOrEqual, "1.2"}, R::And{3, 4}}));
    // "and" binds tighter than "or"; both group from the left.
    EXPECT_EQ(nodesOf("identifier a or identifier b and identifier c and identifier d"),
              (std::vector<R::Node>{R::Identifier{"a"}, R::Identifier{"b"}, R::Identifier{"c"}, R::And{1, 2},
                                    R::Identifier{"d"}, R::And{3, 4}, R::Or{0, 5}}));
    EXPECT_EQ(nodesOf("anchor apple generic and\n\tanchor apple"),
              (std::vector<R::Node>{R::AnchorAppleGeneric{}, R::AnchorApple{}, R::And{0, 1}}));
}

TEST(RequirementTest, EveryClauseFormCompiles) {
    using Slot = R::CertificateSlot;
    const std::vector<std::pair<std::string, R::Node>> cases = {
        {"certificate 1[field.1.2.840.113635.100.6.2.6] exists",
         R::CertificateField{{Slot::Kind::position, 1}, "1.2.840.113635.100.6.2.6"}},
        {"certificate root[field.1.2] exists", R::CertificateField{{Slot::Kind::root, 0}, "1.2"}},
        {R"(certificate leaf[subject.OU] = "ABCDE12345")",
         R::CertificateSubject{{Slot::Kind::leaf, 0}, "OU", "ABCDE12345"}},
        {R"(identifier "a \"quoted\" \\ name")", R::Identifier{R"(a "quoted" \ name)"}},
        {"identifier com.example-app_1", R::Identifier{"com.example-app_1"}},
        {R"(info[CFBundleVersion] = "1")", R::Info{"CFBundleVersion", R::Comparison::equal, "1"}},
        {R"(info[CFBundleVersion] != "1")", R::Info{"CFBundleVersion", R::Comparison::notEqual, "1"}},
        {R"(info[CFBundleVersion] < "1")", R::Info{"CFBundleVersion", R::Comparison::less, "1"}},
        {R"(info[CFBundleVersion] > "1")", R::Info{"CFBundleVersion", R::Comparison::greater, "1"}},
        {R"(info[CFBundleVersion]<="1")", R::Info{"CFBundleVersion", R::Comparison::lessOrEqual, "1"}},
        {R"(team identifier "ABCDE12345")", R::TeamIdentifier{"ABCDE12345"}},
    };
    for (const auto& [text, node] : cases) EXPECT_EQ(nodesOf(text), std::vector<R::Node>{node}) << text;
}

TEST(RequirementTest, AnythingOutsideTheLanguageFails) {
    const std::string tooDeep = std::string(R::maxDepth + 1, '(') + "identifier a" + std::string(R::maxDepth + 1, ')');
    const std::vector<std::string> texts = {
        "",
        "   ",
        "anchor",
        "anchor google",
        "Anchor apple",
        "anchor apple generic and",
        "and identifier a",
        "identifier",
        "identifier and",
        R"(identifier "unterminated)",
        R"(identifier "ends in an escape\)",
        "identifier a identifier b",
        "identifier a && identifier b",
        "identifier a # comment",
        "/* note */ identifier a",
        "(identifier a",
        "identifier a)",
        "!",
        "certificate leaf[field.1] exists",
        "certificate leaf[field.1..2] exists",
        "certificate leaf[field.1.2.] exists",
        "certificate leaf[field.1.x] exists",
        "certificate leaf[field.1.2]",
        "certificate leaf[field.1.2] = \"x\"",
        "certificate leaf[subject.OU] exists",
        "certificate leaf[subject.OU] != \"x\"",
        "certificate leaf[subject.O-U] = \"x\"",
        "certificate leaf[subject.] = \"x\"",
        "certificate leaf[issuer.OU] = \"x\"",
        "certificate -1[subject.OU] = \"x\"",
        "certificate 1234567890[subject.OU] = \"x\"",
        "certificate [subject.OU] = \"x\"",
        "cert leaf[subject.OU] = \"x\"",
        "info[CFBundleVersion] >= 1.2",
        "info[] = \"x\"",
        "info[CFBundleVersion] exists",
        "info[CFBundleVersion] =< \"1\"",
        "cdhash H\"abc\"",
        "cdhash H\"\"",
        "cdhash H\"zz\"",
        "cdhash H\"00",
        "cdhash \"00\"",
        "cdhash H \"00\"",
        "team identifier ABCDE12345",
        "team \"ABCDE12345\"",
        "entitlement[\"x\"] exists",
        "identifier a;",
        tooDeep,
        "identifier \"" + std::string(R::maxTextSize, 'a') + "\"",
    };
    for (const auto& text : texts) EXPECT_FALSE(R::compile(text)) << text;

    const std::string deepest = std::string(R::maxDepth, '(') + "identifier a" + std::string(R::maxDepth, ')');
    EXPECT_TRUE(R::compile(deepest));
    EXPECT_TRUE(R::compile(std::string(R::maxDepth, '!') + "identifier a"));
    EXPECT_FALSE(R::compile(std::string(R::maxDepth + 1, '!') + "identifier a"));
}

TEST(RequirementTest, ErrorSaysWhatWasExpectedAndWhere) {
    const auto compiled = R::compile("identifier a and identifier");
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().description(),
              "The code requirement could not be compiled: a quoted text was expected at offset 27.");
    EXPECT_EQ(R::compile("identifier a or @").error().offset, 16u);
}

}  // namespace
}  // namespace pellory
