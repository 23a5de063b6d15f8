#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PlatformKit/foundation/Date.h"
#include "VaultKit/VaultItem.h"

namespace pellory {
namespace {

using Json = nlohmann::ordered_json;

VaultItem card(std::string title = "") {
    return VaultItem{
        platform::UUID::random(), VaultKind::card, std::move(title), {}, platform::dates::fromSecondsSince2001(1000.5)};
}

TEST(VaultItemTest, KindsAndTheirFields) {
    std::vector<std::string> raw;
    for (VaultKind kind : VaultKinds::allCases) raw.emplace_back(rawValue(kind));
    EXPECT_EQ(raw, (std::vector<std::string>{"card", "bank", "wallet", "apiKey"}));
    EXPECT_EQ(vaultKind("apiKey"), VaultKind::apiKey);
    EXPECT_EQ(vaultKind("apikey"), std::nullopt);

    const std::pair<VaultKind, std::vector<std::string>> ids[] = {
        {VaultKind::card, {"cardholder", "number", "expiry", "cvv", "issuer", "note"}},
        {VaultKind::bank, {"accountName", "bank", "iban", "accountNumber", "routing", "swift", "note"}},
        {VaultKind::wallet, {"chain", "label", "address", "note"}},
        {VaultKind::apiKey, {"service", "label", "environment", "key", "note"}},
    };
    for (const auto& [kind, expected] : ids) {
        std::vector<std::string> got;
        for (const VaultField& field : fields(kind)) got.push_back(field.id);
        EXPECT_EQ(got, expected) << rawValue(kind);
    }
    EXPECT_EQ(fields(VaultKind::wallet)[0].placeholder, "Bitcoin, Ethereum\u2026");
    EXPECT_FALSE(fields(VaultKind::wallet)[2].isSecret());
}

TEST(VaultItemTest, FieldSecrecyAndFormat) {
    auto cardFields = fields(VaultKind::card);
    auto byId = [&](std::string_view id) {
        return *std::find_if(cardFields.begin(), cardFields.end(), [&](const VaultField& f) { return f.id == id; });
    };
    EXPECT_EQ(byId("cvv").revealSeconds(), 10);
    EXPECT_EQ(byId("number").revealSeconds(), 30);
    EXPECT_EQ(byId("note").revealSeconds(), 0);
    EXPECT_TRUE(byId("cvv").isSecret());
    EXPECT_EQ(byId("expiry").formatted("1225"), "12/25");
    EXPECT_EQ(byId("number").formatted("1225"), "1225");
}

TEST(VaultItemTest, SubscriptTitlesHintsAndTidying) {
    VaultItem item = card();
    item.set("number", " 4111 ");
    EXPECT_EQ(item["number"], " 4111 ");
    item.set("number", " \t\n");
    EXPECT_EQ(item.values.count("number"), 0u);
    EXPECT_EQ(item["number"], "");

    EXPECT_EQ(item.effectiveTitle(), "Card");
    item.set("issuer", "  First Bank ");
    EXPECT_EQ(item.effectiveTitle(), "First Bank");
    item.title = " Travel ";
    EXPECT_EQ(item.effectiveTitle(), "Travel");

    item.set("number", "1234");
    EXPECT_EQ(item.listHint(), "");
    item.set("number", "4111 1111 1111 1234");
    EXPECT_EQ(item.listHint(), "•••• 1234");

    item.values["note"] = "\n";
    item.values["custom"] = " kept ";
    VaultItem tidy = item.tidied();
    EXPECT_EQ(tidy.title, "Travel");
    EXPECT_EQ(tidy.values.count("note"), 0u);
    EXPECT_EQ(tidy.values.at("custom"), "kept");
    EXPECT_EQ(tidy.values.at("issuer"), "First Bank");
    EXPECT_EQ(tidy.id, item.id);
    EXPECT_EQ(tidy.updated, item.updated);

    VaultItem wallet{platform::UUID::random(),
                     VaultKind::wallet,
                     "",
                     {{"address", "0x52908400098527886E0F7030069857D2E4169EE7"}},
                     {}};
    EXPECT_EQ(wallet.entry().hint, "0x5290…9EE7");
    EXPECT_EQ(wallet.entry().title, "Wallet Address");
}

TEST(VaultItemTest, RecordRoundTripAndForm) {
    VaultItem item = card("Travel");
    item.values = {{"number", "4111"}, {"unknownField", "stays"}};
    Json record = toJSON(item);
    EXPECT_EQ(record["id"], item.id.uuidString());
    EXPECT_EQ(record["kind"], "card");
    EXPECT_EQ(record["updated"], 1000.5);
    EXPECT_EQ(vaultItem(Json::parse(record.dump())), item);

    VaultEntry entry = item.entry();
    EXPECT_EQ(vaultEntry(Json::parse(toJSON(entry).dump())), entry);
}

TEST(VaultItemTest, StrictRecordsAreRefused) {
    const char* valid =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"card","title":"","values":{},"updated":1})";
    ASSERT_TRUE(vaultItem(Json::parse(valid)).has_value());
    const char* broken[] = {
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"Card","title":"","values":{},"updated":1})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"card","title":"","values":{}})",
        R"({"id":"not-a-uuid","kind":"card","title":"","values":{},"updated":1})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"card","title":"","values":{"a":1},"updated":1})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"card","title":3,"values":{},"updated":1})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"card","title":"","values":[],"updated":1})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"card","title":"","values":{},"updated":"1"})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"card","title":"","values":{},"updated":1e300})",
        R"([])",
    };
    for (const char* text : broken) EXPECT_FALSE(vaultItem(Json::parse(text)).has_value()) << text;
}

}  // namespace
}  // namespace pellory
