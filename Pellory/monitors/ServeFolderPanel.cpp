// "Serve a Folder": the folder, port and reach of the file server, kept as settings the moment
// they change; Start and Stop; the address, the request count and a failure while there is one.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "CoreKit/settings/AppSettings.h"
#include "MonitorKit/LocalServerMonitor.h"
#include "Pellory/app/AppCoordinator.h"
#include "Pellory/monitors/MonitorWidgets.h"
#include "Pellory/monitors/MonitorsPane.h"
#include "Pellory/ui/style/Form.h"
#include "PlatformKit/net/CurlLibrary.h"
#include "PlatformKit/net/URL.h"
#include "PlatformKit/workspace/Workspace.h"
#include "WebServerKit/StaticFileServer.h"

namespace pellory {

namespace {

using MonitorWidgets::qs;

// One line that, when too long, loses its start so the end of a folder's name stays in view.
class LeadingElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 6, QLabel::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideLeft, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
};

QWidget* warningLine(const QString& text, const char* name, QWidget* parent) {
    auto warning = Form::warning(text, TextStyle::Style::callout, parent);
    warning.box->setObjectName(QString::fromLatin1(name));
    warning.line->setObjectName(QStringLiteral("text"));
    return warning.box;
}

class ServeFolderView final : public QWidget {
public:
    ServeFolderView(const MonitorsPane::Context& context, QWidget* parent)
        : QWidget(parent), context_(context), server_(context.coordinator->fileServer()) {
        setObjectName(QStringLiteral("serve-folder-panel"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);

        auto* folderRow = new QHBoxLayout();
        folderRow->addWidget(new QLabel(QStringLiteral("Folder"), this));
        folderRow->addStretch(1);
        auto* folderChoice = new QHBoxLayout();
        folderChoice->setSpacing(8);
        folder_ = new LeadingElidedLabel(this);
        folder_->setObjectName(QStringLiteral("folder"));
        folderChoice->addWidget(folder_, 1);
        choose_ = new QPushButton(QStringLiteral("Choose\u2026"), this);
        choose_->setObjectName(QStringLiteral("choose-folder"));
        connect(choose_, &QPushButton::clicked, this, [this] { chooseFolder(); });
        folderChoice->addWidget(choose_);
        folderRow->addLayout(folderChoice, 2);
        column->addLayout(folderRow);

        auto* portRow = new QHBoxLayout();
        portRow->addWidget(new QLabel(QStringLiteral("Port"), this));
        portRow->addStretch(1);
        port_ = new QLineEdit(this);
        port_->setObjectName(QStringLiteral("port"));
        port_->setFixedWidth(80);
        port_->setPlaceholderText(QStringLiteral("8000"));
        port_->setAlignment(Qt::AlignRight);
        port_->setAccessibleName(QStringLiteral("Port"));
        connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) {
            const int typed = portFromEdit(text.toStdString());
            // The store keeps ports from 1 to 65535 and refuses the rest; the line below says so.
            context_.settings->setServePort(typed);
            showRefusal(portRefusal(typed, context_.settings->servePort()));
        });
        connect(port_, &QLineEdit::editingFinished, this, [this] {
            port_->setText(QString::number(context_.settings->servePort()));
            showRefusal(std::nullopt);
        });
        portRow->addWidget(port_);
        column->addLayout(portRow);
        refused_ = warningLine({}, "port-refused", this);
        refused_->hide();
        column->addWidget(refused_);

        network_ = new QCheckBox(QStringLiteral("Also reachable from this network"), this);
        network_->setObjectName(QStringLiteral("on-network"));
        connect(network_, &QCheckBox::toggled, this, [this](bool on) { context_.settings->setServeOnNetwork(on); });
        column->addWidget(network_);
        networkWarning_ = warningLine(qs(ServeTexts::networkWarning), "network-warning", this);
        column->addWidget(networkWarning_);

        auto* controls = new QHBoxLayout();
        start_ = new QPushButton(QStringLiteral("Start Serving"), this);
        start_->setObjectName(QStringLiteral("start-serving"));
        connect(start_, &QPushButton::clicked, this, [this] { startServing(); });
        controls->addWidget(start_);
        stop_ = new QPushButton(QStringLiteral("Stop Serving"), this);
        stop_->setObjectName(QStringLiteral("stop-serving"));
        connect(stop_, &QPushButton::clicked, this, [this] { server_->stop(); });
        controls->addWidget(stop_);
        link_ = new QLabel(this);
        link_->setObjectName(QStringLiteral("address"));
        link_->setTextFormat(Qt::RichText);
        link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        TextStyle::apply(link_, TextStyle::Style::callout);
        connect(link_, &QLabel::linkActivated, this, [](const QString& address) {
            if (auto url = platform::URL::parse(address.toStdString())) platform::workspace()->open(*url);
        });
        controls->addWidget(link_);
        controls->addStretch(1);
        count_ = Form::label({}, TextStyle::Style::caption, true, this);
        count_->setObjectName(QStringLiteral("request-count"));
        count_->setWordWrap(false);
        controls->addWidget(count_, 0, Qt::AlignVCenter);
        column->addLayout(controls);

        failure_ = warningLine({}, "serve-failure", this);
        column->addWidget(failure_);
        explanation_ = Form::caption({}, this);
        explanation_->setObjectName(QStringLiteral("serve-explanation"));
        column->addWidget(explanation_);

        serverChanged_ = server_->changed.connect([this] { refresh(); });
        settingsChanged_ = context_.settings->changed.connect([this](AppSettings::Setting setting) {
            if (setting == AppSettings::Setting::serveFolder || setting == AppSettings::Setting::servePort ||
                setting == AppSettings::Setting::serveOnNetwork)
                refresh();
        });
        refresh();
    }

private:
    void chooseFolder() {
        // The choice is only kept: a running server goes on serving the folder it started with.
        if (auto chosen = context_.options.chooseFolder(window())) context_.settings->setServeFolder(*chosen);
    }

    void startServing() {
        // The address shown once serving opens through a parse; loaded before it is clicked.
        platform::curl::loadSoon();
        const auto& settings = *context_.settings;
        server_->start(std::filesystem::path(settings.serveFolder()), clampedPort(settings.servePort()),
                       settings.serveOnNetwork());
        context_.coordinator->servers()->refresh();
    }

    void showRefusal(const std::optional<std::string>& refusal) {
        if (refusal) refused_->findChild<QLabel*>(QStringLiteral("text"))->setText(qs(*refusal));
        refused_->setVisible(refusal.has_value());
    }

    void refresh() {
        const auto& settings = *context_.settings;
        const bool running = server_->isRunning();
        folder_->setText(qs(folderLabel(settings.serveFolder())));
        TextStyle::setSecondary(folder_, settings.serveFolder().empty());
        folder_->update();
        choose_->setEnabled(!running);

        // What is being typed stays until it is finished; a refused number is explained below it.
        const QString port = QString::number(settings.servePort());
        if (!port_->hasFocus() && port_->text() != port && !refused_->isVisible()) port_->setText(port);
        port_->setEnabled(!running);
        {
            const QSignalBlocker quiet(network_);
            network_->setChecked(settings.serveOnNetwork());
        }
        network_->setEnabled(!running);
        networkWarning_->setVisible(settings.serveOnNetwork());

        start_->setVisible(!running);
        start_->setEnabled(!settings.serveFolder().empty());
        stop_->setVisible(running);
        const auto url = server_->url();
        link_->setVisible(running && url.has_value());
        if (url) {
            const QString address = qs(*url).toHtmlEscaped();
            link_->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(address));
        }
        count_->setVisible(running);
        count_->setText(qs(requestCountText(server_->requestCount())));

        const auto* failed = std::get_if<StaticFileServer::Failed>(&server_->state());
        failure_->setVisible(failed != nullptr);
        if (failed) failure_->findChild<QLabel*>(QStringLiteral("text"))->setText(qs(failed->message));
        // The reach the text speaks of is the running server's, else the one a start would take.
        explanation_->setText(qs(serveExplanation(running ? server_->isOnNetwork() : settings.serveOnNetwork())));
    }

    MonitorsPane::Context context_;
    std::shared_ptr<StaticFileServer> server_;
    QLabel* folder_;
    QPushButton* choose_;
    QLineEdit* port_;
    QWidget* refused_;
    QCheckBox* network_;
    QWidget* networkWarning_;
    QPushButton* start_;
    QPushButton* stop_;
    QLabel* link_;
    QLabel* count_;
    QWidget* failure_;
    QLabel* explanation_;
    platform::ScopedConnection serverChanged_;
    platform::ScopedConnection settingsChanged_;
};

}  // namespace

QWidget* makeServeFolderPanel(const MonitorsPane::Context& context, QWidget* parent) {
    return new ServeFolderView(context, parent);
}

}  // namespace pellory
