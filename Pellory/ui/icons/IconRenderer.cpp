#include "Pellory/ui/icons/IconRenderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <system_error>

#include "CoreKit/settings/MenuBarIconStyle.h"
#include "Pellory/ui/icons/AppIconView.h"

namespace pellory::IconRenderer {

namespace {

QByteArray encodePNG(const QImage& image) {
    QByteArray bytes;
    if (image.isNull()) return bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) bytes.clear();
    return bytes;
}

// Empty on success; otherwise the sentence that says why.
std::string write(const std::filesystem::path& file, const QByteArray& bytes) {
    QSaveFile output(QString::fromStdString(file.string()));
    if (!output.open(QIODevice::WriteOnly) || output.write(bytes) != bytes.size() || !output.commit())
        return "The file " + file.string() + " could not be written: " + output.errorString().toStdString() + ".";
    return {};
}

}  // namespace

int renderIconsReport(const std::filesystem::path& folder, std::string& report) {
    std::error_code error;
    std::string folderProblem;
    if (!std::filesystem::exists(folder, error))
        folderProblem = "The folder " + folder.string() + " does not exist.";
    else if (!std::filesystem::is_directory(folder, error))
        folderProblem = "The path " + folder.string() + " is not a folder.";
    int status = 0;
    for (MenuBarIconStyle style : allMenuBarIconStyles) {
        const std::string fileName = "appicon-" + std::string(rawValue(style)) + ".png";
        const QByteArray png = encodePNG(renderAppIcon(style, pointSize, scale));
        if (png.isEmpty()) {
            report += "could not render " + std::string(rawValue(style)) + "\n";
            status = 1;
            continue;
        }
        const std::string failure = folderProblem.empty() ? write(folder / fileName, png) : folderProblem;
        if (failure.empty()) {
            report += "wrote " + fileName + "\n";
        } else {
            report += "could not write " + fileName + ": " + failure + "\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace pellory::IconRenderer
