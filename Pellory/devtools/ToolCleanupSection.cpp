#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/devtools/SectionParts.h"

namespace pellory {

namespace {

using namespace devtools;
using Style = TextStyle::Style;

// The installed tools' own clean-up commands, each shown in full and confirmed before it runs,
// one at a time.
class ToolCleanupSection final : public Section {
public:
    ToolCleanupSection(DevtoolsContext context, QWidget* parent)
        : Section("Let the Tool Clean Up", "tool-cleanup-section", parent), context_(std::move(context)) {
        column_->addWidget(text(ToolCleanupModel::note, Style::callout, true, this, "note"));
        refresh();
    }

private:
    struct Found {
        std::vector<std::string> searchPath;
        std::vector<ToolCleanup> available;
    };

    void appeared() override {
        work_.ask(
            [searchPath = context_.searchPath] {
                Found found;
                if (searchPath) found.searchPath = searchPath();
                found.available = ToolCleanups::available(found.searchPath);
                return found;
            },
            [this](Found found) {
                searchPath_ = std::move(found.searchPath);
                available_ = std::move(found.available);
                refresh();
            });
    }

    void run(const ToolCleanup& row) {
        running_ = row.id;
        output_.reset();
        refresh();
        Toast* toast = context_.toast;
        work_.write(
            [row, searchPath = searchPath_, notes = context_.notes] {
                return ToolRunner::run(row, std::chrono::seconds(180), searchPath, notes);
            },
            [this, toast, row](ToolRunOutcome outcome) {
                running_.reset();
                output_ = outcome.text;
                refresh();
                showToast(toast, ToolCleanupModel::finished(row, outcome));
            },
            [toast, row](ToolRunOutcome outcome) { showToast(toast, ToolCleanupModel::finished(row, outcome)); });
    }

    void build(QVBoxLayout* body) override {
        if (available_.empty()) body->addWidget(text(ToolCleanupModel::none, Style::callout, true, this, "none"));
        for (const auto& row : available_) {
            auto* box = new QWidget(this);
            box->setObjectName(QStringLiteral("cleanup-") + qs(row.id));
            auto* stack = new QVBoxLayout(box);
            stack->setContentsMargins(0, 2, 0, 2);
            stack->setSpacing(2);
            auto* top = new QHBoxLayout();
            top->addWidget(text(row.title, Style::body, false, box, "title"), 1);
            auto* start = link(ToolCleanupModel::buttonTitle(row, running_), "clean-up", box, [this, row] {
                confirm(this, ToolCleanupModel::alertTitle(row), ToolCleanupModel::alertMessage(row), "Run", false,
                        [this, row] { run(row); }, {});
            });
            start->setEnabled(!running_);
            top->addWidget(start);
            stack->addLayout(top);
            stack->addWidget(mono(row.commandLine(), Style::callout, true, box, "command"));
            stack->addWidget(text(row.detail, Style::callout, true, box, "detail"));
            body->addWidget(box);
        }
        if (output_) body->addWidget(mono(*output_, Style::callout, true, this, "output"));
    }

    DevtoolsContext context_;
    platform::Answers work_{queueLabel("tool-cleanup"), platform::Qos::userInitiated};
    std::vector<std::string> searchPath_;
    std::vector<ToolCleanup> available_;
    std::optional<std::string> running_;
    std::optional<std::string> output_;
};

}  // namespace

QWidget* makeToolCleanupSection(const DevtoolsContext& context, QWidget* parent) {
    return new ToolCleanupSection(context, parent);
}

}  // namespace pellory
