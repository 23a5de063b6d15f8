#pragma once
// The welcome window's content: four steps above a bar with the step dots, Back and
// Continue/Done. Draws what WelcomeModel decides and redraws when the step, the permissions or
// the settings change. The first step's page comes with the view, the others one a main-queue
// turn after (or at once when their step is shown sooner).
#include <QWidget>
#include <functional>
#include <memory>

namespace pellory {

class AppCoordinator;
class WelcomeModel;
enum class WelcomeStep;

class WelcomeView : public QWidget {
public:
    using Step = WelcomeStep;

    // `onFinish` is run by Done, after the completion is stored.
    WelcomeView(std::shared_ptr<AppCoordinator> coordinator, std::function<void()> onFinish, QWidget* parent = nullptr);
    ~WelcomeView() override;

    WelcomeModel& model();
    void advance(int delta);
    void refresh();
    void fitHeight();

protected:
    // Return and Enter act as the default button, wherever the focus is.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool buildPage(int index);
    void addPage(int index);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellory
