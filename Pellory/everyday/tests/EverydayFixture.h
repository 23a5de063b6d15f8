#pragma once
// The sim desktop, a temporary HOME and a defaults store of the tests' own, for the tabs of the
// everyday services.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pellory/testing/ShellTestbed.h"
#include "Pellory/testing/ViewInspection.h"
#include "PlatformKit/defaults/Defaults.h"

namespace pellory::everydaytests {

class EverydayTest : public ::testing::Test, protected pellory::testing::ShellTestbed {
protected:
    EverydayTest() { defaults->remove("lidObservations"); }
    ~EverydayTest() override {
        shell.appearance.apply(AppAppearance::system);
        main.runUntilIdle();
    }

    template <class T = QWidget>
    static T* find(const QWidget* root, const char* name) {
        auto* widget = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget named " << name;
        return widget;
    }
    static std::string textOf(const QWidget* root, const char* name) {
        auto* label = find<QLabel>(root, name);
        return label ? label->text().toStdString() : std::string();
    }
    static bool shown(const QWidget* root, const char* name) {
        auto* widget = find(root, name);
        return widget && widget->isVisibleTo(root);
    }

    // Opens a window of the view in every look and expects nothing clipped or illegible.
    void expectDrawnWell(const std::function<std::unique_ptr<QWidget>()>& make, const std::string& name) {
        for (const auto& look : pellory::testing::looks) {
            SCOPED_TRACE(look.name);
            pellory::testing::ScopedLook scoped(look, shell.appearance);
            const auto window = make();
            window->resize(680, 540);
            window->show();
            pellory::testing::settle(window.get());
            EXPECT_EQ(pellory::testing::clippedTexts(window.get()), std::vector<std::string>{});
            EXPECT_EQ(pellory::testing::illegibleInk(window.get()), std::vector<std::string>{});
            pellory::testing::saveScreenshot(window.get(), name + "-" + look.name);
        }
    }

    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::Defaults>(defaultsDomain);
};

}  // namespace pellory::everydaytests
