#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CoreKit/selection/SelectionActionList.h"

namespace pellory {
namespace {

std::vector<std::string> ids(const std::vector<SelectionAction>& actions) {
    std::vector<std::string> result;
    for (const auto& action : actions) result.push_back(action.id());
    return result;
}

TEST(SelectionActionList, UnreadableValues) {
    for (const char* bytes : {"", "not json", "{}", R"({"copy":{}})", "\"copy\"", "[{\"copy\":{}}"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(SelectionActionList::decode(bytes).has_value());
    }
}

TEST(SelectionActionList, EntriesAreReadOrPreserved) {
    struct Case {
        const char* stored;
        std::vector<std::string> actions;
        const char* written;
    };
    const Case cases[] = {
        {"[]", {}, "[]"},
        {R"([{"copy":true}])", {}, R"([{"copy":true}])"},
        {R"([{"copy":{},"search":{}}])", {}, R"([{"copy":{},"search":{}}])"},
        {R"([{"copy":{},"label":"x"}])", {"copy"}, R"([{"copy":{}}])"},
        {R"([{"copy":{"ignored":[1]}}])", {"copy"}, R"([{"copy":{}}])"},
        {R"([{"custom":{"title":"T"}}])", {}, R"([{"custom":{"title":"T"}}])"},
        {R"([{"custom":{"title":"T","urlTemplate":7}}])", {}, R"([{"custom":{"title":"T","urlTemplate":7}}])"},
        {R"([{"custom":{"urlTemplate":"U","title":"T","x":1}}])",
         {"custom:T:U"},
         R"([{"custom":{"title":"T","urlTemplate":"U"}}])"},
        {R"([{"Copy":{}}, 3, null, "copy"])", {}, R"([{"Copy":{}},3,null,"copy"])"},
        {R"([{"teleport":{"to":"mars","at":2}},{"search":{}},{"custom":{"title":"Maps","urlTemplate":"https://m.example/{text}"}}])",
         {"search", "custom:Maps:https://m.example/{text}"},
         R"([{"search":{}},{"custom":{"title":"Maps","urlTemplate":"https://m.example/{text}"}},{"teleport":{"at":2,"to":"mars"}}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto list = SelectionActionList::decode(c.stored);
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(ids(list->actions), c.actions);
        EXPECT_EQ(list->encoded(), c.written);
    }
}

TEST(SelectionActionList, EveryBuiltInRoundTrips) {
    auto actions = SelectionAction::builtIns();
    actions.push_back(SelectionAction::custom("Café", "https://x.example/?q={text}"));
    const SelectionActionList list{actions, {}};
    const auto written = list.encoded();
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->starts_with(R"([{"copy":{}},{"search":{}},)")) << *written;
    const auto read = SelectionActionList::decode(*written);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->actions, actions);
    EXPECT_EQ(read->unknownCount(), 0u);
}

TEST(SelectionActionList, PreservedEntriesSurviveEdits) {
    auto list = *SelectionActionList::decode(R"([{"future":{}},{"copy":{}},{"copy":true}])");
    EXPECT_EQ(list.unknownCount(), 2u);
    for (int edit = 0; edit < 3; ++edit) {
        auto edited = list.actions;
        edited.push_back(SelectionAction::sum());
        list = *SelectionActionList::decode(*list.replacingActions(edited).encoded());
    }
    EXPECT_EQ(ids(list.actions), (std::vector<std::string>{"copy", "sum", "sum", "sum"}));
    EXPECT_EQ(list.encoded(), R"([{"copy":{}},{"sum":{}},{"sum":{}},{"sum":{}},{"future":{}},{"copy":true}])");
}

TEST(SelectionActionList, MergeOfAnOldStoredList) {
    const auto stored = *SelectionActionList::decode(R"([{"copy":{}},{"search":{}}])");
    const auto merged = stored.replacingActions(SelectionAction::addingBuiltIns(stored.actions, 0));
    EXPECT_EQ(merged.encoded(), R"([{"copy":{}},{"search":{}},{"revealInFinder":{}}])");
    EXPECT_EQ(ids(SelectionAction::addingBuiltIns(stored.actions, 1)), (std::vector<std::string>{"copy", "search"}));
}

TEST(SelectionActionList, UnwritableTextWritesNothing) {
    const SelectionActionList list{{SelectionAction::custom("bad \xFF byte", "https://x.example/{text}")}, {}};
    EXPECT_EQ(list.encoded(), std::nullopt);
}

TEST(SelectionActionList, EntryReadingFailsWithTheUnionError) {
    const auto twoKeys = nlohmann::json::parse(R"({"copy":{},"search":{}})");
    EXPECT_EQ(SelectionAction::decode(twoKeys).error().description(), "Invalid number of keys found, expected one.");
    EXPECT_EQ(SelectionAction::decode(nlohmann::json::object()).error().description(),
              "Invalid number of keys found, expected one.");
    const auto entry = SelectionActionList::decodeEntry(twoKeys);
    ASSERT_TRUE(entry.has_value());
    EXPECT_TRUE(std::holds_alternative<SelectionActionList::Unknown>(*entry));
}

}  // namespace
}  // namespace pellory
