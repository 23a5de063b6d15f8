#include <gtest/gtest.h>

#include <QLineEdit>
#include <functional>

#include "Pellory/testing/ViewInspection.h"
#include "Pellory/vault/VaultPane.h"
#include "Pellory/vault/VaultView.h"
#include "Pellory/vault/tests/VaultFixture.h"

namespace pellory {
namespace {

class VaultLooksTest : public testing::VaultFixture {
protected:
    // Every text fits and can be read, in every look; the pictures go under PELLORY_SCREENSHOTS.
    void inspect(QWidget& widget, const std::string& name) {
        inspect([&]() -> QWidget& { return widget; }, name);
    }
    // For a view made afresh in each look, as a sheet is.
    void inspect(const std::function<QWidget&()>& make, const std::string& name) {
        for (const auto& look : testing::looks) {
            testing::ScopedLook scoped(look, shell.appearance);
            QWidget& widget = make();
            widget.show();
            testing::settle(&widget);
            EXPECT_EQ(testing::clippedTexts(&widget), std::vector<std::string>{}) << name << " " << look.name;
            EXPECT_EQ(testing::illegibleInk(&widget), std::vector<std::string>{}) << name << " " << look.name;
            testing::saveScreenshot(&widget, "vaultui-" + name + "-" + look.name);
            widget.hide();
        }
    }
};

TEST_F(VaultLooksTest, TheGateTheBrowserTheEditorAndThePaneFitInEveryLook) {
    VaultLockSignal lock;
    VaultView gate(dependencies(), lock);
    gate.resize(VaultWindow::minimumSize);
    inspect(gate, "gate-create");

    storeProtected({testing::card("Everyday card", "4111 1111 1111 1111", "123"),
                    testing::apiKey("Payments", "sk-live-1234567890abcdef")});
    testing::type(&gate, "passphrase", "wrong passphrase");
    gate.submit();
    settle();
    inspect(gate, "gate-unlock");

    testing::type(&gate, "passphrase", testing::goodPassphrase);
    gate.submit();
    settle();
    for (const auto& item : vault->items())
        if (item.kind == VaultKind::card) gate.select(item.id);
    gate.copy("4111 1111 1111 1111");
    inspect(gate, "browser-smallest");
    gate.resize(VaultWindow::contentSize);
    inspect(gate, "browser");

    inspect(
        [&]() -> QWidget& {
            if (gate.editor()) gate.editor()->reject();
            gate.beginEdit();
            return *gate.editor();
        },
        "editor");
    gate.editor()->reject();

    ownerMethod = "your login password";
    VaultPane pane(dependencies(), [] {});
    pane.resize(560, 980);
    inspect(pane, "pane");
}

}  // namespace
}  // namespace pellory
