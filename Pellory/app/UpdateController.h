#pragma once
// The one door to software updates. The updater itself is a stand-in in this build; the rule
// that a build checks only when its feed is an HTTPS URL is ours. Main thread only.
#include <memory>
#include <optional>
#include <string>

#include "PlatformKit/dispatch/Clock.h"
#include "PlatformKit/dispatch/Signal.h"

namespace pellory {

// What the controller needs of an updater.
class Updater {
public:
    virtual ~Updater() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
    virtual std::optional<platform::WallTime> lastUpdateCheckDate() const = 0;
};

class UpdateController {
public:
    // The information-property-list key that holds the feed.
    static constexpr const char* feedURLKey = "PelloryFeedURL";
    static constexpr const char* noFeedDescription = "No update feed in this build";

    // Null: the build's stand-in, which never downloads or runs anything.
    explicit UpdateController(std::shared_ptr<Updater> updater = nullptr);

    static std::optional<std::string> feedURL();
    static bool isFeedConfigured();
    static std::string feedDescription();
    bool canCheckForUpdates() const;
    void checkForUpdates();

    const std::optional<platform::WallTime>& lastCheckDate() const { return lastCheckDate_; }
    void setLastCheckDate(std::optional<platform::WallTime> date);
    bool automaticallyChecksForUpdates() const { return automaticallyChecks_; }
    void setAutomaticallyChecksForUpdates(bool value);
    bool automaticallyDownloadsUpdates() const { return automaticallyDownloads_; }
    void setAutomaticallyDownloadsUpdates(bool value);

    // Emitted on the main thread after an observable value changed.
    platform::Signal<> changed;

private:
    std::shared_ptr<Updater> updater_;
    std::optional<platform::WallTime> lastCheckDate_;
    bool automaticallyChecks_ = false;
    bool automaticallyDownloads_ = false;
};

}  // namespace pellory
