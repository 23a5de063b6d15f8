#include "Pellory/app/QtMainQueueDriver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <memory>

#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory {
namespace {

class QtDriver final : public platform::MainQueueDriver {
public:
    void wake() override {
        // One pending drain is enough: it runs everything queued by then.
        if (pending_.exchange(true)) return;
        auto* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [this] {
                pending_ = false;
                platform::mainQueue().drain();
            },
            Qt::QueuedConnection);
    }

private:
    std::atomic<bool> pending_{false};
};

}  // namespace

void installQtMainQueueDriver() {
    static auto driver = std::make_shared<QtDriver>();
    platform::mainQueue().adoptCurrentThread();
    platform::mainQueue().setDriver(driver);
    driver->wake();
}

}  // namespace pellory
