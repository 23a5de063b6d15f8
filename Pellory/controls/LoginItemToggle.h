#pragma once
// The one switch that lets the program open at login, with the warning when the desktop holds
// the entry back or it cannot be written.
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/permissions/SessionTexts.h"

namespace pellory {

class AppCoordinator;
struct LoginItemState;

class LoginItemToggle : public QWidget {
public:
    // What the control shows for one state of the login item.
    struct Content {
        bool isOn = false;
        std::optional<QString> warning;  // shown with the warning symbol, in orange
        bool showsOpenButton = false;
        std::optional<QString> caption;  // only when there is nothing to warn about

        friend bool operator==(const Content&, const Content&) = default;
    };
    static Content content(const LoginItemState& state, const std::optional<QString>& caption);
    // The same on the session: where it runs no autostart entries by itself (sway), the warning says
    // how Pellory will start there, `program` being the line to add to its configuration.
    static Content content(const LoginItemState& state, const std::optional<QString>& caption,
                           const platform::SessionKind& session, const std::string& program);

    LoginItemToggle(std::shared_ptr<AppCoordinator> coordinator, std::optional<QString> caption,
                    QWidget* parent = nullptr);
    ~LoginItemToggle() override;

    // Redraws from the login item's current state.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellory
