#pragma once
// One line of the welcome step: a tinted symbol beside a title and its detail.
#include <QWidget>
#include <string_view>

namespace pellory {

class FeatureRow : public QWidget {
public:
    FeatureRow(std::string_view icon, std::string_view title, std::string_view detail, QWidget* parent = nullptr);
};

}  // namespace pellory
