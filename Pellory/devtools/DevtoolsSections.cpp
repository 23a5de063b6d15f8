#include "Pellory/devtools/DevtoolsSections.h"

#include <QFileDialog>
#include <QMessageBox>

#include "CoreKit/logs/DiagnosticLog.h"
#include "PlatformKit/files/Files.h"
#include "PlatformKit/foundation/UserAccount.h"
#include "devtools/ManagedPathBlock.h"
#include "devtools/ToolRunner.h"

namespace pellory {

namespace {

std::optional<std::string> pickFolder(QWidget* parent) {
    QFileDialog picker(parent);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    picker.setLabelText(QFileDialog::Accept, QStringLiteral("Add to PATH"));
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return std::nullopt;
    return picker.selectedFiles().front().toStdString();
}

std::optional<PathEntry> recheckFolder(const std::string& path, const std::filesystem::path& profile) {
    const std::string shell = platform::loginShell();
    const std::filesystem::path homeFolder = platform::files::homeDirectory();
    const std::string home = homeFolder.string();
    const auto text = platform::files::readFile(profile, ManagedPathBlock::largestFile);
    const auto managed = text ? ManagedPathBlock::folders(*text) : std::vector<std::string>{};
    auto files = PathDoctor::startupFiles(shell, home);
    for (auto& file : PathDoctor::pathsDFiles(std::string(PathDoctor::declarationFolder))) files.push_back(file);
    const auto found =
        PathDoctor::withFacts(PathDoctor::entries({path}, PathDoctor::declarations(files, home)), managed, home,
                              PathDoctor::Disk::live(), ManagedPathBlock::displayName(profile, homeFolder));
    if (found.empty()) return std::nullopt;
    return found.front();
}

}  // namespace

DevtoolsContext DevtoolsContext::live(Toast& toast, DiagnosticLog& log) {
    DevtoolsContext context;
    context.toast = &toast;
    context.notes = notesTo(log);
    context.home = platform::files::homeDirectory();
    const NoteSink notes = context.notes;
    context.survey = [notes] { return PathDoctor::survey(std::chrono::seconds(5), notes); };
    context.recheck = recheckFolder;
    context.profile = [] {
        return ManagedPathBlock::profileFile(platform::loginShell(), platform::files::homeDirectory());
    };
    context.interactive = [] {
        return ManagedPathBlock::interactiveFile(platform::loginShell(), platform::files::homeDirectory());
    };
    context.chooseFolder = pickFolder;
    context.searchPath = [notes] { return ToolRunner::searchPath(notes); };
    context.snapshots = [] { return LocalSnapshots::read(); };
    return context;
}

QMessageBox* openConfirmation(QWidget* section) {
    for (auto* box : section->findChildren<QMessageBox*>(QStringLiteral("confirmation")))
        if (box->isVisible()) return box;
    return nullptr;
}

}  // namespace pellory
