#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "MonitorKit/Formats.h"
#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/devtools/SectionParts.h"
#include "PlatformKit/workspace/Workspace.h"

namespace pellory {

namespace {

using namespace devtools;
using Style = TextStyle::Style;

// Large places measured and explained, never deleted here; and the system's snapshots.
class LargeItemsSection final : public Section {
public:
    LargeItemsSection(DevtoolsContext context, QWidget* parent)
        : Section("Large and Not Deletable Here", "large-items-section", parent), context_(std::move(context)) {
        column_->addWidget(text(LargeItemsModel::note, Style::callout, true, this, "note"));
        refresh();
    }

private:
    void appeared() override { measure(); }

    void measure() {
        isMeasuring_ = true;
        refresh();
        work_.ask(
            [home = context_.home] {
                LargeItemsModel::Sizes sizes;
                for (const auto& item : LargeItem::present(home))
                    if (const auto url = item.url(home)) sizes[item.id] = DiskReclaim::size(*url).value_or(0);
                return sizes;
            },
            [this](LargeItemsModel::Sizes sizes) {
                sizes_ = std::move(sizes);
                refresh();
                readSnapshots();
            });
    }

    void readSnapshots() {
        std::function<LocalSnapshots::Summary()> read = context_.snapshots;
        if (!read) read = [] { return LocalSnapshots::Summary{}; };
        // Read on the section's queue: the tools' folders may be many, and btrfs is asked each size.
        work_.ask(std::move(read), [this](LocalSnapshots::Summary snapshots) {
            snapshots_ = std::move(snapshots);
            isMeasuring_ = false;
            refresh();
        });
    }

    // Snapshots this user may not list: the tool lists them itself, as an administrator, once asked.
    void addListing(const std::string& tool, QWidget* box, QVBoxLayout* stack) {
        if (listings_.contains(tool)) {
            const auto& listing = listings_.at(tool);
            const auto shown = LargeItemsModel::listingText(tool, listing);
            // The tool's own words, as it printed them: never read as markup.
            auto* said = std::holds_alternative<LocalSnapshots::Listed>(listing)
                             ? mono(shown, Style::callout, false, box, "snapshot-listing")
                             : text(shown, Style::callout, true, box, "snapshot-listing");
            said->setTextFormat(Qt::PlainText);
            stack->addWidget(said);
        }
        auto* ask = button(LargeItemsModel::listButtonTitle(tool), "snapshot-list", box, [this, tool] { list(tool); });
        ask->setEnabled(listing_ != tool);
        auto* row = line(box);
        row->addWidget(ask);
        row->addStretch(1);
        stack->addLayout(row);
    }

    void list(const std::string& tool) {
        listing_ = tool;
        refresh();
        work_.ask([tool, notes = context_.notes, pkexec = std::filesystem::path(context_.pkexec),
                   tools = context_.snapshotTools] { return LocalSnapshots::listAsAdministrator(tool, notes, pkexec, tools); },
                  [this, tool](LocalSnapshots::Listing listing) {
                      listings_[tool] = std::move(listing);
                      listing_.reset();
                      refresh();
                  });
    }

    void reveal(const LargeItem& item) {
        if (const auto url = item.url(context_.home)) platform::workspace()->activateFileViewerSelecting({*url});
    }

    void build(QVBoxLayout* body) override {
        if (isMeasuring_ && sizes_.empty()) {
            auto* box = new QWidget(this);
            box->setObjectName(QStringLiteral("measuring"));
            auto* row = line(box, 8);
            row->addWidget(spinner(box));
            row->addWidget(text(ReclaimModel::measuring, Style::body, true, box));
            row->addStretch(1);
            body->addWidget(box);
        }
        if (snapshots_) {
            const auto shown = LargeItemsModel::snapshotsBox(*snapshots_);
            auto* box = new QWidget(this);
            box->setObjectName(QStringLiteral("snapshots"));
            auto* stack = new QVBoxLayout(box);
            stack->setContentsMargins(0, 2, 0, 2);
            stack->setSpacing(2);
            if (shown.available) {
                auto* count = new QLabel(qs(shown.count), box);
                stack->addWidget(labelled(shown.label, count, box, "snapshot-count"));
                for (const auto& row : shown.rows) {
                    auto* line = new QHBoxLayout();
                    line->addWidget(text(row.title, Style::callout, false, box, "snapshot"), 1);
                    auto* size = text(row.size, Style::callout, true, box, "snapshot-size");
                    size->setWordWrap(false);
                    line->addWidget(size);
                    stack->addLayout(line);
                }
            }
            stack->addWidget(text(shown.advice, Style::callout, true, box,
                                  shown.available ? "snapshot-advice" : "snapshots-unavailable"));
            for (const auto& hidden : snapshots_->hidden) addListing(hidden.tool, box, stack);
            body->addWidget(box);
        }
        for (const auto& item : LargeItemsModel::present(sizes_)) {
            auto* box = new QWidget(this);
            box->setObjectName(QStringLiteral("item-") + qs(item.id));
            auto* stack = new QVBoxLayout(box);
            stack->setContentsMargins(0, 2, 0, 2);
            stack->setSpacing(2);
            auto* top = new QHBoxLayout();
            top->addWidget(text(item.title, Style::body, false, box, "title"), 1);
            auto* size = text(ByteFormat::compact(sizes_.at(item.id)), Style::body, true, box, "size");
            size->setWordWrap(false);
            top->addWidget(size);
            if (item.url(context_.home)) top->addWidget(link("Reveal", "reveal", box, [this, item] { reveal(item); }));
            stack->addLayout(top);
            stack->addWidget(text(item.detail, Style::callout, true, box, "detail"));
            stack->addWidget(text(item.advice, Style::callout, true, box, "advice"));
            body->addWidget(box);
        }
        if (LargeItemsModel::showsNothingHere(sizes_, snapshots_.value_or(LocalSnapshots::Summary{}), isMeasuring_))
            body->addWidget(text(LargeItemsModel::nothingHere, Style::callout, true, this, "nothing-here"));
    }

    DevtoolsContext context_;
    platform::Answers work_{queueLabel("large-items")};
    LargeItemsModel::Sizes sizes_;
    // Nothing until read.
    std::optional<LocalSnapshots::Summary> snapshots_;
    bool isMeasuring_ = false;
    // The tools' own lists, as last answered, and the tool being asked now.
    std::map<std::string, LocalSnapshots::Listing> listings_;
    std::optional<std::string> listing_;
};

}  // namespace

QWidget* makeLargeItemsSection(const DevtoolsContext& context, QWidget* parent) {
    return new LargeItemsSection(context, parent);
}

}  // namespace pellory
