#include <algorithm>

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QVBoxLayout>

#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/devtools/SectionParts.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/files/Files.h"
#include "devtools/ManagedPathBlock.h"
#include "devtools/PathRowText.h"

namespace pellory {

namespace {

using namespace devtools;
using Style = TextStyle::Style;

QString escaped(const std::string& text) { return qs(text).toHtmlEscaped(); }
QString medium(const std::string& text) { return "<span style=\"font-weight:600\">" + escaped(text) + "</span>"; }
QString code(const std::string& text) { return "<code>" + escaped(text) + "</code>"; }

// The undo text with its label in medium weight and the command in fixed-width type.
QString undoHtml(const PathAdvice& advice) {
    QString html = medium("How to undo:") + " ";
    if (advice.undo)
        return html + code(*advice.undo) + (advice.undoNote ? escaped(", which " + *advice.undoNote) : QString()) + ".";
    return html + escaped(advice.undoNote.value_or(""));
}

// A rich-text label that wraps and can be selected; the texts inside are escaped.
QLabel* richText(const QString& html, QWidget* parent, const char* name) {
    auto* label = Form::label(html, Style::callout, true, parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QWidget* adviceBlock(const PathAdvice& advice, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("advice"));
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 3, 0, 0);
    stack->setSpacing(3);
    stack->addWidget(richText(escaped(advice.why), box, "why"));
    stack->addWidget(richText(medium("If you leave it:") + " " + escaped(advice.ifLeft), box, "if-left"));
    if (advice.whatItChanges)
        stack->addWidget(
            richText(medium("What it changes:") + " " + escaped(*advice.whatItChanges) + " \u00B7 " + undoHtml(advice),
                     box, "what-it-changes"));
    return box;
}

// One folder of the PATH: its state, where it came from, its advice and its buttons.
QWidget* pathRow(const PathEntry& entry, QWidget* parent, std::function<void()> fix, std::function<void()> remove) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("path-row"));
    box->setProperty("path", qs(entry.path));
    auto* row = line(box, 8);
    row->setContentsMargins(0, 1, 0, 1);
    const bool healthy = PathRow::looksHealthy(entry);
    auto* mark = Form::symbolLabel(healthy ? "checkmark.circle.fill" : "xmark.circle.fill", 14, box);
    Form::setSymbol(mark, healthy ? "checkmark.circle.fill" : "xmark.circle.fill", 14,
                    healthy ? TextStyle::green() : TextStyle::orange());
    mark->setObjectName(QStringLiteral("status"));
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* stack = new QVBoxLayout();
    stack->setSpacing(1);
    stack->addWidget(mono(entry.path, Style::callout, false, box, "path"));
    stack->addWidget(text(PathRow::detail(entry), Style::caption, true, box, "detail"));
    if (PathRow::showsAdvice(entry)) stack->addWidget(adviceBlock(entry.advice(), box));
    row->addLayout(stack, 1);
    if (const auto offered = entry.fix())
        row->addWidget(button(offered->title(), "fix", box, std::move(fix)), 0, Qt::AlignTop);
    if (entry.facts.addedByPellory) row->addWidget(link("Remove", "remove", box, std::move(remove)), 0, Qt::AlignTop);
    return box;
}

// The PATH doctor: every folder of the login shell's PATH, problems first, with the two
// confirmed fixes and the program's own block for the folders the user adds.
class PathDoctorSection final : public Section {
public:
    PathDoctorSection(DevtoolsContext context, QWidget* parent)
        : Section("Command Path", "path-doctor-section", parent), context_(std::move(context)) {
        auto* controls = new QWidget(this);
        controls->setObjectName(QStringLiteral("controls"));
        auto* row = line(controls);
        row->addWidget(button("Add a Folder\u2026", "add-folder", controls, [this] { addFolder(); }));
        note_ = text("", Style::caption, true, controls, "note");
        note_->setVisible(false);
        row->addWidget(note_, 1);
        row->addStretch(0);
        row->addWidget(button("Refresh", "refresh", controls, [this] { load(); }));
        column_->addWidget(controls);
        explanation_ = text("", Style::callout, true, this, "explanation");
        column_->addWidget(explanation_);
        refresh();
    }

private:
    struct Loaded {
        PathDoctor::Survey survey;
        std::vector<std::string> managed;
    };

    std::filesystem::path profile() const {
        if (!profile_.empty()) return profile_;
        return context_.profile ? context_.profile() : std::filesystem::path(context_.home / ".profile");
    }
    std::optional<std::filesystem::path> interactive() const {
        if (!profile_.empty()) return interactive_;
        return context_.interactive ? context_.interactive() : std::nullopt;
    }
    std::vector<std::filesystem::path> blockFiles() const {
        std::vector<std::filesystem::path> files{profile()};
        if (auto file = interactive()) files.push_back(std::move(*file));
        return files;
    }
    // "~/.profile and ~/.bashrc"
    std::string blockFile() const {
        std::string names;
        for (const auto& file : blockFiles())
            names += (names.empty() ? "" : " and ") + ManagedPathBlock::displayName(file, context_.home);
        return names;
    }

    void appeared() override { load(); }

    void load() {
        isReading_ = true;
        refresh();
        files_.ask(
            [survey = context_.survey] {
                Loaded loaded;
                if (survey) loaded.survey = survey();
                if (const auto text = platform::files::readFile(loaded.survey.profile, ManagedPathBlock::largestFile))
                    loaded.managed = ManagedPathBlock::folders(*text);
                return loaded;
            },
            [this](Loaded loaded) {
                entries_ = std::move(loaded.survey.entries);
                if (!loaded.survey.profile.empty()) {
                    profile_ = loaded.survey.profile;
                    interactive_ = loaded.survey.interactive;
                }
                managed_ = std::move(loaded.managed);
                isReading_ = false;
                refresh();
            });
    }

    void setNote(std::string_view line) {
        note_->setText(qs(line));
        note_->setVisible(true);
    }

    void addFolder() {
        if (!context_.chooseFolder) return;
        const auto chosen = context_.chooseFolder(this);
        if (!chosen || chosen->empty()) return;
        if (std::find(managed_.begin(), managed_.end(), *chosen) != managed_.end()) {
            setNote(PathDoctorModel::alreadyAdded);
            return;
        }
        if (const auto refused = ManagedPathBlock::refusal(*chosen)) {
            setNote(*refused);
            return;
        }
        const bool atOnce = interactive().has_value();
        // Writing the shell's files ends in an fsync: off the main thread, one change at a time, each
        // reading the files the one before wrote.
        files_.write(
            [folder = *chosen, files = blockFiles(), notes = context_.notes] {
                return ManagedPathBlock::addFolder(folder, files, notes).has_value();
            },
            [this, folder = *chosen, atOnce](bool written) {
                if (!written) return setNote(PathDoctorModel::couldNotWrite(blockFile()));
                managed_.push_back(folder);
                setNote(atOnce ? PathDoctorModel::added : PathDoctorModel::addedAtLogin);
                showToast(context_.toast,
                          {"Added to your PATH", false,
                           atOnce ? "Open a new terminal window to pick it up" : "Log out and in again to pick it up"});
                load();
            });
    }

    void remove(const std::string& folder) {
        const bool atOnce = interactive().has_value();
        files_.write(
            [folder, files = blockFiles(), notes = context_.notes] {
                return ManagedPathBlock::removeFolder(folder, files, notes).has_value();
            },
            [this, folder, atOnce](bool written) {
                if (!written) return setNote(PathDoctorModel::couldNotWrite(blockFile()));
                std::erase(managed_, folder);
                setNote(atOnce ? PathDoctorModel::removed : PathDoctorModel::removedAtLogin);
                load();
            });
    }

    void confirmFix(const PathEntry& entry) {
        const auto fix = entry.fix();
        if (!fix) return;
        pending_ = entry;
        const auto advice = entry.advice();
        confirm(
            this, fix->question(), PathDoctorModel::confirmation(advice), fix->title(), false,
            [this, fix = *fix, entry] { apply(fix, entry); }, [this] { pending_.reset(); });
    }

    void apply(const PathFix& fix, const PathEntry& entry) {
        struct Outcome {
            bool offered = false;
            PrivilegedCommand::Result result;
        };
        Toast* toast = context_.toast;
        fixes_.write(
            [fix, path = entry.path, profile = profile(), recheck = context_.recheck, pkexec = context_.pkexec,
             notes = context_.notes] {
                Outcome outcome;
                outcome.offered = PathDoctorModel::stillOffered(fix, recheck ? recheck(path, profile) : std::nullopt);
                if (outcome.offered) outcome.result = PrivilegedCommand::run(fix.command(), notes, pkexec);
                return outcome;
            },
            [this, toast, fix](Outcome outcome) {
                if (!outcome.offered) {
                    setNote(PathDoctorModel::changed);
                    load();
                    return;
                }
                if (const auto shown = PathDoctorModel::fixToast(fix, outcome.result)) showToast(toast, *shown);
                using Kind = PrivilegedCommand::Result::Kind;
                if (outcome.result.kind == Kind::ran) load();
                if (outcome.result.kind == Kind::cancelled) setNote(PathDoctorModel::cancelled);
            },
            [toast, fix](Outcome outcome) {
                if (!outcome.offered) return;
                if (const auto shown = PathDoctorModel::fixToast(fix, outcome.result)) showToast(toast, *shown);
            });
    }

    QWidget* row(const PathEntry& entry, QWidget* parent) {
        return pathRow(
            entry, parent, [this, entry] { confirmFix(entry); }, [this, path = entry.path] { remove(path); });
    }

    void build(QVBoxLayout* body) override {
        explanation_->setText(qs(PathDoctorModel::explanation(blockFile())));
        if (isReading_) {
            auto* box = new QWidget(this);
            box->setObjectName(QStringLiteral("reading"));
            auto* line = devtools::line(box, 8);
            line->addWidget(spinner(box));
            line->addWidget(text(PathDoctorModel::asking, Style::body, true, box));
            line->addStretch(1);
            body->addWidget(box);
            return;
        }
        if (entries_.empty()) {
            body->addWidget(text(PathDoctorModel::noAnswer, Style::body, true, this, "no-answer"));
            return;
        }
        const auto problems = PathDoctorModel::problems(entries_);
        body->addWidget(text(PathDoctorModel::summary(entries_), Style::callout, problems.empty(), this, "summary"));
        for (const auto& entry : problems) body->addWidget(row(entry, this));
        auto* disclosure = new QToolButton(this);
        disclosure->setObjectName(QStringLiteral("show-everything"));
        disclosure->setText(qs(PathDoctorModel::disclosureTitle(entries_)));
        disclosure->setCheckable(true);
        disclosure->setChecked(showsEverything_);
        disclosure->setAutoRaise(true);
        disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        disclosure->setArrowType(showsEverything_ ? Qt::DownArrow : Qt::RightArrow);
        body->addWidget(disclosure, 0, Qt::AlignLeft);
        auto* healthy = new QWidget(this);
        healthy->setObjectName(QStringLiteral("healthy"));
        auto* stack = new QVBoxLayout(healthy);
        stack->setContentsMargins(16, 0, 0, 0);
        for (const auto& entry : PathDoctorModel::healthy(entries_)) stack->addWidget(row(entry, healthy));
        healthy->setVisible(showsEverything_);
        body->addWidget(healthy);
        connect(disclosure, &QToolButton::toggled, this, [this, disclosure, healthy](bool open) {
            showsEverything_ = open;
            disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            healthy->setVisible(open);
        });
    }

    DevtoolsContext context_;
    // The block's files: read and rewritten one change at a time.
    platform::Answers files_{queueLabel("path-doctor"), platform::Qos::userInitiated};
    // The fixes wait for the administrator's password: beside the files' queue.
    platform::Answers fixes_{queueLabel("path-doctor.fixes"), platform::Qos::userInitiated};
    std::vector<PathEntry> entries_;
    std::vector<std::string> managed_;
    std::filesystem::path profile_;
    std::optional<std::filesystem::path> interactive_;
    bool isReading_ = true;
    bool showsEverything_ = false;
    std::optional<PathEntry> pending_;
    QLabel* note_ = nullptr;
    QLabel* explanation_ = nullptr;
};

}  // namespace

QWidget* makePathDoctorSection(const DevtoolsContext& context, QWidget* parent) {
    return new PathDoctorSection(context, parent);
}

}  // namespace pellory
