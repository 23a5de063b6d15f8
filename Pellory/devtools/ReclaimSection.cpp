#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "MonitorKit/Formats.h"
#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/devtools/SectionParts.h"

namespace pellory {

namespace {

using namespace devtools;
using Style = TextStyle::Style;

// The catalogue's caches on this computer with their sizes, each emptied after a confirmation.
class ReclaimSection final : public Section {
public:
    ReclaimSection(DevtoolsContext context, QWidget* parent)
        : Section("Reclaim Disk Space", "reclaim-section", parent), context_(std::move(context)) {
        column_->addWidget(text(ReclaimModel::note, Style::callout, true, this, "note"));
        refresh();
    }

private:
    void appeared() override { measure(); }

    void measure() {
        isMeasuring_ = true;
        refresh();
        work_.ask(
            [home = context_.home] {
                ReclaimModel::Sizes sizes;
                for (const auto& row : Reclaimable::all()) sizes[row.id] = DiskReclaim::size(row.url(home)).value_or(0);
                return sizes;
            },
            [this](ReclaimModel::Sizes sizes) {
                sizes_ = std::move(sizes);
                isMeasuring_ = false;
                refresh();
            });
    }

    void empty(const Reclaimable& row) {
        Toast* toast = context_.toast;
        work_.write(
            [row, home = context_.home, notes = context_.notes] { return DiskReclaim::empty(row, home, notes); },
            [this, toast, row](std::optional<std::uint64_t> freed) {
                showToast(toast, ReclaimModel::emptied(row, freed));
                measure();
            },
            [toast, row](std::optional<std::uint64_t> freed) { showToast(toast, ReclaimModel::emptied(row, freed)); });
    }

    void confirmEmpty(const Reclaimable& row) {
        confirm(this, ReclaimModel::alertTitle(row), ReclaimModel::alertMessage(row, sizes_), "Empty", true,
                [this, row] { empty(row); }, {});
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
        for (const auto& item : ReclaimModel::present(sizes_)) {
            auto* box = new QWidget(this);
            box->setObjectName(QStringLiteral("cache-") + qs(item.id));
            auto* row = line(box, 10);
            row->setContentsMargins(0, 1, 0, 1);
            auto* words = new QVBoxLayout();
            words->setSpacing(1);
            words->addWidget(text(item.title, Style::body, false, box, "title"));
            words->addWidget(text(item.regenerates, Style::caption, true, box, "regenerates"));
            row->addLayout(words, 1);
            auto* size = text(ByteFormat::compact(sizes_.at(item.id)), Style::callout, true, box, "size");
            size->setWordWrap(false);
            row->addWidget(size);
            row->addWidget(button("Empty", "empty", box, [this, item] { confirmEmpty(item); }));
            body->addWidget(box);
        }
        if (!isMeasuring_ && ReclaimModel::present(sizes_).empty())
            body->addWidget(text(ReclaimModel::none, Style::body, true, this, "none"));
        auto* controls = new QWidget(this);
        controls->setObjectName(QStringLiteral("controls"));
        auto* row = line(controls);
        auto* again = button("Measure Again", "measure-again", controls, [this] { measure(); });
        again->setEnabled(!isMeasuring_);
        row->addWidget(again);
        row->addStretch(1);
        if (const auto total = ReclaimModel::totalText(sizes_); !total.empty()) {
            auto* label = text(total, Style::callout, true, controls, "total");
            label->setWordWrap(false);
            row->addWidget(label);
        }
        body->addWidget(controls);
    }

    DevtoolsContext context_;
    platform::Answers work_{queueLabel("reclaim")};
    ReclaimModel::Sizes sizes_;
    bool isMeasuring_ = false;
};

}  // namespace

QWidget* makeReclaimSection(const DevtoolsContext& context, QWidget* parent) {
    return new ReclaimSection(context, parent);
}

}  // namespace pellory
