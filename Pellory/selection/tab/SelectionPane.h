#pragma once
// QWidget* makeSelectionPane(std::shared_ptr<AppSettings> settings,
//                            std::shared_ptr<selection::SelectionController> controller, QWidget* parent)
//
// The Selection tab: when the selection bar appears, how it looks, its buttons, the Search
// button's engine, the provider, key and model of Ask AI and Translate, the user's own buttons and
// how the selection is read. Every change is written straight to the settings; the tab keeps only
// what is being typed and the state of the key and model rows. Main thread only.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pellory/selection/tab/SelectionPaneModel.h"
#include "Pellory/ui/style/PiecesByTurn.h"
#include "PlatformKit/dispatch/Answers.h"
#include "PlatformKit/dispatch/Signal.h"
#include "PlatformKit/net/HTTPSession.h"
#include "ai/ProviderScope.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QButtonGroup;

namespace pellory {
class MappingStore;
class AppSettings;
namespace Form {
class RadioPicker;
}
}  // namespace pellory

namespace pellory::selection {

class SelectionController;

// What the tab uses of the running selection controller.
struct SelectionModeTarget {
    std::function<void()> applySelectionMode;
    std::function<std::optional<std::string>()> error;
    // Runs `changed` whenever error() may have changed, until the connection ends.
    std::function<platform::Connection(std::function<void()> changed)> observe;
    // Why the bar leaves Look Up out, or nothing.
    std::function<std::optional<std::string>()> lookUpProblem;

    // Over the controller, which the tab does not keep alive; a null one does nothing.
    static SelectionModeTarget of(const std::shared_ptr<SelectionController>& controller);
};

QWidget* makeSelectionPane(std::shared_ptr<AppSettings> settings, std::shared_ptr<SelectionController> controller,
                           QWidget* parent,
                           std::shared_ptr<platform::HTTPSession> http = platform::HTTPSession::shared(),
                           std::shared_ptr<MappingStore> shortcuts = nullptr);

class SelectionPane final : public QWidget {
public:
    using KeyState = SelectionPaneModel::KeyState;
    struct TestResult {
        bool isSuccess = false;
        std::string message;
    };

    SelectionPane(std::shared_ptr<AppSettings> settings, SelectionModeTarget controller,
                  std::shared_ptr<platform::HTTPSession> http, QWidget* parent = nullptr);
    ~SelectionPane() override;

    KeyState keyState() const { return keyState_; }
    bool isLoadingModels() const { return isLoadingModels_; }
    bool isTesting() const { return isTesting_; }
    const std::vector<std::string>& availableModels() const { return availableModels_; }
    const std::optional<std::string>& modelsError() const { return modelsError_; }
    const std::optional<TestResult>& testResult() const { return testResult_; }
    // A key's save or removal the keyring has not answered yet.
    bool isWritingKey() const { return keyWrites_.isBusy(); }
    // The bindings, followed: the hint to add a shortcut for the bar shows only while none runs it.
    void followShortcuts(std::shared_ptr<MappingStore> shortcuts);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeAppearsSection(QWidget* form);
    QWidget* makeAppearanceSection(QWidget* form);
    QWidget* makeButtonsSection(QWidget* form);
    QWidget* makeSearchSection(QWidget* form);
    QWidget* makeAISection(QWidget* form);
    QWidget* makeOwnSection(QWidget* form);
    QWidget* makeReadSection(QWidget* form);

    // Builds the next section not yet built and draws it, and asks for the one after it.
    void addSection(QWidget* (SelectionPane::*make)(QWidget* form), void (SelectionPane::*draw)());

    void refresh();
    void refreshAppears();
    void refreshWarning();
    void refreshAppearance();
    void refreshButtons();
    void refreshSearch();
    void refreshAI();

    void chooseEngine(const std::string& id);
    void customEngineEdited(const QString& typed);
    void switchProvider(ai::AIProvider provider);
    void refreshKeyState();
    // `whenStored` runs once the keyring took the key.
    void saveKey(std::function<void()> whenStored = {});
    void pasteAndSave();
    void removeKey();
    // Reads whether the clipboard holds text, off the main thread.
    void readClipboard();
    void loadModels();
    void testConnection();
    ai::AIProvider provider() const;

    std::shared_ptr<AppSettings> settings_;
    SelectionModeTarget controller_;
    std::shared_ptr<platform::HTTPSession> http_;
    platform::ScopedConnection settingsChanged_;
    std::shared_ptr<MappingStore> shortcuts_;
    platform::ScopedConnection shortcutsChanged_;
    platform::ScopedConnection errorChanged_;
    platform::ScopedConnection pasteboardChanged_;
    bool shown_ = false;

    std::string customEngine_;
    // The base URL as typed, while it differs from what could be stored.
    std::optional<std::string> baseURLTyped_;
    KeyState keyState_ = KeyState::unknown;
    std::optional<std::string> savedNote_;
    std::optional<std::string> keyProblem_;
    std::optional<std::string> storedKeyPreview_;
    bool isReplacingKey_ = false;
    std::vector<std::string> availableModels_;
    bool isLoadingModels_ = false;
    std::optional<std::string> modelsError_;
    bool isTesting_ = false;
    std::optional<TestResult> testResult_;
    ai::ProviderScope scope_;
    bool clipboardHasText_ = false;
    std::vector<std::string> shownButtonIds_;
    QLabel* lookUpNote_ = nullptr;  // in the Look Up row, while there is one

    // When It Appears
    Form::RadioPicker* mode_;
    QLabel* modeCaption_;
    QCheckBox* copyOnSelect_;
    QLabel* copyCaption_;
    QLabel* onDemandHint_;
    QWidget* warning_;
    QLabel* warningLine_;
    // Appearance
    QWidget* previewHolder_ = nullptr;  // with the Appearance section
    QWidget* preview_ = nullptr;
    QButtonGroup* sizes_;
    QComboBox* labels_;
    QCheckBox* bold_;
    // Buttons
    QLabel* noButtons_;
    QVBoxLayout* buttonRows_ = nullptr;  // with the Buttons section
    QPushButton* addBuiltIn_;
    // Search
    QComboBox* engine_ = nullptr;  // with the Search section
    QWidget* customAddressRow_;
    QLineEdit* customAddress_;
    QLabel* customCaption_;
    QWidget* customWarning_;
    QLabel* customWarningLine_;
    QLabel* engineNote_;
    QLabel* example_;
    // Ask AI and Translate
    QLabel* aiIntro_;
    QComboBox* provider_ = nullptr;  // with the Ask AI section
    QLabel* providerNote_;
    QWidget* onDeviceRow_;
    QLabel* onDeviceSymbol_;
    QLabel* onDeviceSummary_;
    QLabel* onDeviceExplanation_;
    QWidget* baseURLRow_;
    QLineEdit* baseURL_;
    QWidget* baseURLWarning_;
    QLabel* baseURLWarningLine_;
    QWidget* keyStored_;
    QLabel* keyPreview_;
    QWidget* keyEntry_;
    QLineEdit* apiKey_;
    QToolButton* revealKey_;
    QPushButton* saveKey_;
    QPushButton* pasteAndSave_;
    QPushButton* cancelReplace_;
    QPushButton* removeKey_;
    QWidget* keyStatusRow_;
    QLabel* keyStatusSymbol_;
    QLabel* keyStatus_;
    QPushButton* getKey_;
    QWidget* modelGroup_;
    QLineEdit* model_;
    QPushButton* modelMenu_;
    QPushButton* loadModels_;
    QWidget* modelsWarning_;
    QLabel* modelsWarningLine_;
    QPushButton* test_;
    QLabel* testSymbol_;
    QLabel* testLine_;
    QLabel* testCaption_;
    QLineEdit* translateInto_ = nullptr;
    // Your Own
    QLineEdit* newTitle_;
    QLineEdit* newTemplate_;
    QPushButton* addCustom_;

    // The key's look-ups (only the latest is taken) and its saves and removals, on the keyring's
    // queue in the order asked.
    platform::Answers keyReads_;
    platform::Answers keyWrites_;
    // The clipboard may wait for the program that owns it: read on a queue of its own, the latest
    // reading of whether it holds text, and the text a paste takes.
    std::shared_ptr<platform::WorkQueue> clipboardQueue_;
    platform::Answers clipboardReads_;
    platform::Answers pastes_;

    QVBoxLayout* column_ = nullptr;
    QWidget* form_ = nullptr;
    // The sections still to come, in the order shown.
    PiecesByTurn sections_;
};

}  // namespace pellory::selection
