#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Pellory/devtools/DevtoolsSections.h"
#include "Pellory/devtools/SectionParts.h"
#include "Pellory/ui/style/Form.h"
#include "devtools/DNSCache.h"
#include "devtools/NetworkFacts.h"
#include "devtools/NetworkTools.h"

namespace pellory {

namespace {

using namespace devtools;
using Style = TextStyle::Style;

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    return text;
}

// This computer's interfaces, router and DNS servers, read when shown and on Refresh.
class NetworkFactsSection final : public Section {
public:
    NetworkFactsSection(DevtoolsContext context, QWidget* parent)
        : Section("This Computer", "network-facts-section", parent), context_(std::move(context)) {
        column_->addWidget(button("Refresh", "refresh", this, [this] { read(); }), 0, Qt::AlignLeft);
        refresh();
    }

private:
    void appeared() override { read(); }

    void read() {
        facts_ = NetworkFacts::read(context_.networkRoot);
        refresh();
    }

    void build(QVBoxLayout* body) override {
        for (const auto& pair : facts_.addresses)
            body->addWidget(labelled(pair.interface, mono(pair.address, Style::callout, false, this), this, "address"));
        if (facts_.addresses.empty())
            body->addWidget(text("No network interface is up.", Style::body, true, this, "no-interface"));
        const auto value = [this](const std::optional<std::string>& shown) {
            return mono(shown.value_or("None"), Style::callout, !shown, this);
        };
        body->addWidget(labelled("Router", value(facts_.router), this, "router"));
        std::optional<std::string> servers;
        if (!facts_.dnsServers.empty()) servers = joined(facts_.dnsServers);
        body->addWidget(labelled("DNS", value(servers), this, "dns"));
    }

    DevtoolsContext context_;
    NetworkFacts facts_;
};

// ping, traceroute and a DNS lookup against the host typed, one at a time, with a Stop.
class NetworkToolsSection final : public Section {
public:
    NetworkToolsSection(DevtoolsContext context, QWidget* parent)
        : Section("Tools", "network-tools-section", parent),
          context_(std::move(context)),
          run_(std::make_shared<ToolRun>(context_.notes, context_.networkToolRoot)) {
        auto* hostRow = new QWidget(this);
        hostRow->setObjectName(QStringLiteral("host-row"));
        auto* row = line(hostRow);
        row->addWidget(new QLabel(QStringLiteral("Host"), hostRow));
        row->addStretch(1);
        host_ = new QLineEdit(qs(NetworkToolsModel::defaultHost), hostRow);
        host_->setObjectName(QStringLiteral("host"));
        host_->setPlaceholderText(qs(NetworkToolsModel::defaultHost));
        host_->setAlignment(Qt::AlignRight);
        host_->setFixedWidth(220);
        connect(host_, &QLineEdit::textChanged, this, [this] { refresh(); });
        row->addWidget(host_);
        column_->insertWidget(0, hostRow);

        output_ = new QPlainTextEdit(this);
        output_->setObjectName(QStringLiteral("output"));
        output_->setReadOnly(true);
        output_->setFixedHeight(180);
        output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        output_->setFont(font);
        TextStyle::apply(output_, Style::caption);
        output_->setVisible(false);
        column_->addWidget(output_);
        column_->addWidget(text(NetworkToolsModel::note, Style::callout, true, this, "note"));
        refresh();
    }

private:
    void start(NetworkTool tool) {
        const std::string host = host_->text().toStdString();
        running_ = tool;
        setOutput(NetworkToolsModel::runningLine(tool, host));
        runs_.ask([run = run_, tool, host] { return run->run(tool, host, std::chrono::seconds(30)); },
                  [this](std::string text) {
                      running_.reset();
                      setOutput(std::move(text));
                  });
    }

    void stop() {
        // A queue of its own: the run it ends holds the other.
        stops_.write([run = run_] { run->stop(); }, [] {});
    }

    void setOutput(std::string text) {
        output_text_ = std::move(text);
        output_->setPlainText(qs(output_text_));
        output_->setVisible(!output_text_.empty());
        refresh();
    }

    void build(QVBoxLayout* body) override {
        const std::string host = host_->text().toStdString();
        host_->setEnabled(!running_);
        auto* tools = new QWidget(this);
        tools->setObjectName(QStringLiteral("tools"));
        auto* row = line(tools, 8);
        for (const NetworkTool tool : NetworkTools::allCases) {
            auto* push = button(NetworkTools::title(tool), "tool", tools, [this, tool] { start(tool); });
            push->setObjectName(qs("tool-" + NetworkTools::id(tool)));
            push->setEnabled(NetworkToolsModel::toolsEnabled(host, running_.has_value()));
            row->addWidget(push);
        }
        if (running_) {
            row->addWidget(button("Stop", "stop", tools, [this] { stop(); }));
            row->addWidget(spinner(tools));
        }
        row->addStretch(1);
        if (!output_text_.empty()) row->addWidget(link("Clear", "clear", tools, [this] { setOutput({}); }));
        body->addWidget(tools);
        if (NetworkToolsModel::showsWarning(host)) {
            auto warning = Form::warning(qs(NetworkToolsModel::invalidHost), Style::callout, this);
            warning.box->setObjectName(QStringLiteral("invalid-host"));
            body->addWidget(warning.box);
        }
    }

    DevtoolsContext context_;
    platform::Answers runs_{queueLabel("network-tools"), platform::Qos::userInitiated};
    platform::Answers stops_{queueLabel("network-tools.stop"), platform::Qos::userInitiated};
    std::shared_ptr<ToolRun> run_;
    QLineEdit* host_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    std::string output_text_;
    std::optional<NetworkTool> running_;
};

// Empties the resolver's cache with the administrator's password, the command shown as it runs;
// where no resolver keeps a cache, says so instead.
class DNSFlushSection final : public Section {
public:
    DNSFlushSection(DevtoolsContext context, QWidget* parent)
        : Section("DNS Cache", "dns-flush-section", parent), context_(std::move(context)) {
        refresh();
    }

private:
    void appeared() override {
        checks_.ask([root = context_.networkRoot,
                     resolvectl = context_.resolvectl] { return DNSCache::hasCache(root, resolvectl); },
                    [this](bool present) {
                        hasCache_ = present;
                        refresh();
                    });
    }

    void flush() {
        Toast* toast = context_.toast;
        work_.write([notes = context_.notes, pkexec = context_.pkexec, resolvectl = context_.resolvectl,
                     root = context_.networkRoot] { return DNSCache::flush(notes, pkexec, resolvectl, root); },
                    [this, toast](DNSCache::Result result) {
                        const auto outcome = DNSFlushModel::outcome(result);
                        if (std::holds_alternative<DNSCache::NoCache>(result)) hasCache_ = false;
                        note_ = outcome.note;
                        refresh();
                        if (outcome.toast) showToast(toast, *outcome.toast);
                    },
                    [toast](DNSCache::Result result) {
                        if (const auto outcome = DNSFlushModel::outcome(result); outcome.toast)
                            showToast(toast, *outcome.toast);
                    });
    }

    void build(QVBoxLayout* body) override {
        if (hasCache_ && !*hasCache_) {
            body->addWidget(text(DNSCache::noCacheText, Style::callout, true, this, "no-cache"));
            return;
        }
        body->addWidget(mono(DNSCache::command, Style::caption, true, this, "command"));
        body->addWidget(text(DNSFlushModel::explanation, Style::callout, true, this, "explanation"));
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("flush-row"));
        auto* row = line(box);
        row->addWidget(button("Empty DNS Cache", "flush", box, [this] { flush(); }));
        if (note_) row->addWidget(text(*note_, Style::callout, true, box, "note"), 1);
        row->addStretch(note_ ? 0 : 1);
        body->addWidget(box);
    }

    DevtoolsContext context_;
    platform::Answers work_{queueLabel("dns-flush"), platform::Qos::userInitiated};
    platform::Answers checks_{queueLabel("dns-flush.check"), platform::Qos::userInitiated};
    // Unknown until first shown.
    std::optional<bool> hasCache_;
    std::optional<std::string> note_;
};

}  // namespace

QWidget* makeNetworkFactsSection(const DevtoolsContext& context, QWidget* parent) {
    return new NetworkFactsSection(context, parent);
}

QWidget* makeNetworkToolsSection(const DevtoolsContext& context, QWidget* parent) {
    return new NetworkToolsSection(context, parent);
}

QWidget* makeDNSFlushSection(const DevtoolsContext& context, QWidget* parent) {
    return new DNSFlushSection(context, parent);
}

}  // namespace pellory
