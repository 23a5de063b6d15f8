#include "PlatformKitLinux/wayland/DataControlPasteboard.h"

#include <fcntl.h>
#include <string.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"
#include "PlatformKit/log/Log.h"
#include "PlatformKitLinux/pasteboard/AnnouncedReadings.h"
#include "PlatformKitLinux/wayland/Connection.h"
#include "PlatformKitLinux/wayland/OfferDecoding.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace pellory::platform::wayland {

namespace {

// A descriptor closed with its last owner, so a write the queue drops still ends the transfer.
struct OwnedDescriptor {
    int fd;
    explicit OwnedDescriptor(int descriptor) : fd(descriptor) {}
    ~OwnedDescriptor() { ::close(fd); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
};

// Writes `bytes` into a reader's pipe within the transfer limit; a reader that stops reading
// loses the rest.
void writeTransfer(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0 || (wait.revents & (POLLERR | POLLHUP))) return;
    }
}

// The types a copy of ours offers: the text forms, and for a concealed copy both markers.
std::vector<std::string_view> writtenTypes(bool concealed) {
    std::vector<std::string_view> types{PasteboardType::plainText, "text/plain", "UTF8_STRING", "STRING", "TEXT"};
    if (concealed) {
        types.push_back(PasteboardType::concealed);
        types.push_back(PasteboardType::passwordManagerHint);
    }
    return types;
}

// The answer to one write's `written`, given once: at the echo, or at its time limit.
class Echo {
public:
    explicit Echo(Pasteboard::Written written) : written_(std::move(written)) {}
    bool awaited() const { return static_cast<bool>(written_); }
    void give(std::optional<std::int64_t> count) {
        if (!written_ || given_.exchange(true)) return;
        mainQueue().async([written = written_, count] { written(count); });
    }

private:
    Pasteboard::Written written_;
    std::atomic<bool> given_ = false;
};

}  // namespace

struct DataControlPasteboard::State : std::enable_shared_from_this<DataControlPasteboard::State> {
    using Reading = AnnouncedReadings::Reading;
    struct Offer {
        zwlr_data_control_offer_v1* proxy = nullptr;
        OfferedTypes types;
    };
    struct Written {
        zwlr_data_control_source_v1* source = nullptr;
        std::string text;
        bool concealed = false;
    };

    // Weak: the connection's own thread may drop the last hold on this state.
    std::weak_ptr<Connection> connection;
    std::weak_ptr<DataControlPasteboard> owner;
    std::shared_ptr<WorkQueue> writes = std::make_shared<WorkQueue>("com.veskor.pellory.wayland.clipboard");
    bool followsPrimary = false;
    std::atomic<std::int64_t> count = 0;

    // The connection's thread's own.
    zwlr_data_control_device_v1* device = nullptr;
    std::vector<std::unique_ptr<Written>> written;

    std::mutex mutex;
    std::vector<std::unique_ptr<Offer>> introduced;  // announced, not yet named a selection
    std::unique_ptr<Offer> selection;
    std::uint64_t selectionNumber = 0;
    std::unique_ptr<Offer> primary;
    WallTime primaryChanged{};
    // Held while the hook runs and while it is replaced, so a hook replaced or cleared never runs
    // afterwards (its owner may be gone); never taken under `mutex`.
    std::mutex hookMutex;
    std::function<void()> hook;         // under hookMutex
    std::function<void()> primaryHook;  // under hookMutex
    AnnouncedReadings readings{mutex};
    // Marked copies are read for their digest (where the desktop may offer them again unmarked).
    std::atomic<bool> digestsMarked = false;
    std::shared_ptr<WorkQueue> reads = std::make_shared<WorkQueue>("com.veskor.pellory.wayland.clipboard-read");

    // On the connection's thread, under the lock, as `selection` is announced: asks its holder for
    // the hint now, before the next copy can replace it, and reads it on `reads`. The text is asked
    // for only once the offer's types and the hint's answer say it is no secret, so a password
    // never travels here; or, where marked copies are digested, to be digested and wiped.
    void startReading(std::int64_t number) {
        const auto reading = readings.begin(number);
        reading->copy.types = selection ? selection->types.list() : std::vector<std::string>{};
        const auto& types = reading->copy.types;
        const bool concealed = std::ranges::find(types, PasteboardType::concealed) != types.end();
        const auto text = textType(types);
        if (!selection || (concealed && (!digestsMarked || !text))) {
            reading->done = true;
            return;
        }
        const auto offered = selectionNumber;
        int hintFd = -1, textFd = -1;
        if (!concealed && std::ranges::find(types, PasteboardType::passwordManagerHint) != types.end())
            hintFd = ask(*selection, PasteboardType::passwordManagerHint);
        else if (text)
            textFd = ask(*selection, *text);
        if (const auto connected = connection.lock()) connected->flush();
        reads->async([state = shared_from_this(), reading, hintFd, textFd, offered, concealed]() mutable {
            const bool hinted = hintFd >= 0;
            auto& copy = reading->copy;
            bool marked = concealed, gone = false;
            if (hinted) {
                const auto hint = readTransfer(hintFd, limit, std::chrono::steady_clock::now() + transferLimit);
                if (hint) copy.hint = *hint;
                ::close(hintFd);
                marked = readPasswordManagerHint(copy.hint) != PasswordManagerHint::notSecret;
                if (!marked || state->digestsMarked) {
                    std::lock_guard lock(state->mutex);
                    // A newer copy took the offer's place: its holder is asked nothing more.
                    gone = state->selectionNumber != offered || !state->selection;
                    if (const auto text = textType(copy.types); text && !gone)
                        textFd = state->ask(*state->selection, *text);
                }
                if (textFd >= 0)
                    if (const auto connected = state->connection.lock()) connected->flush();
            }
            if (textFd >= 0) {
                if (auto text = readTransfer(textFd, limit, std::chrono::steady_clock::now() + transferLimit))
                    AnnouncedReadings::takeText(*reading, std::move(*text), marked);
                else
                    copy.textUnread = text.error();
                ::close(textFd);
            }
            std::lock_guard lock(state->mutex);
            // The pipe closed with nothing in it, and a newer copy is there: the compositor sent
            // this one's holder no request once it was replaced (a holder that did not answer in
            // time is not that).
            const auto& answered = hinted ? copy.hint : copy.text;
            const bool nothing = answered && answered->empty();
            copy.replaced = gone || (nothing && state->count > reading->count);
            state->readings.finish(*reading);
        });
    }

    // Under the lock: asks `offer`'s holder for `type` through a new pipe; its reading end, or -1.
    int ask(const Offer& offer, std::string_view type) const {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(offer.proxy, std::string(type).c_str(), fds[1]);
        ::close(fds[1]);
        return fds[0];
    }

    static void destroy(std::unique_ptr<Offer>& offer) {
        if (offer && offer->proxy) zwlr_data_control_offer_v1_destroy(offer->proxy);
        offer.reset();
    }

    // Under the lock: the announced offer named by `proxy`; the others announced before are
    // stale, as each announcement is named right after it.
    std::unique_ptr<Offer> take(zwlr_data_control_offer_v1* proxy) {
        std::unique_ptr<Offer> named;
        for (auto& offer : introduced) {
            if (offer->proxy == proxy)
                named = std::move(offer);
            else
                destroy(offer);
        }
        introduced.clear();
        return named;
    }

    void tellOwner() {
        mainQueue().async([owner = owner] {
            if (auto pasteboard = owner.lock()) pasteboard->changed.emit();
        });
    }

    // Asks the holder of `offer` (the selection or the primary one) for `type`, and reads it here.
    std::expected<std::string, TextUnread> receive(std::unique_ptr<Offer> State::*which, std::string_view type) {
        const auto connected = connection.lock();
        if (!connected) return std::unexpected(TextUnread::notSent);
        int fd = -1;
        {
            std::lock_guard lock(mutex);
            const auto& offer = this->*which;
            if (offer && offer->types.contains(type)) fd = ask(*offer, type);
        }
        if (fd < 0) return std::unexpected(TextUnread::notSent);
        connected->flush();
        auto bytes = readTransfer(fd, limit, std::chrono::steady_clock::now() + transferLimit);
        ::close(fd);
        return bytes;
    }

    std::vector<std::string> typesOf(std::unique_ptr<Offer> State::*which) {
        std::lock_guard lock(mutex);
        const auto& offer = this->*which;
        return offer ? offer->types.list() : std::vector<std::string>{};
    }

    static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
        static const zwlr_data_control_offer_v1_listener offerListener{onOfferType};
        auto& state = *static_cast<State*>(data);
        auto offer = std::make_unique<Offer>();
        offer->proxy = proxy;
        std::lock_guard lock(state.mutex);
        zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, &state);
        state.introduced.push_back(std::move(offer));
    }

    static void onOfferType(void* data, zwlr_data_control_offer_v1* proxy, const char* type) {
        auto& state = *static_cast<State*>(data);
        std::lock_guard lock(state.mutex);
        for (auto& offer : state.introduced)
            if (offer->proxy == proxy) offer->types.add(type);
    }

    static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
        auto& state = *static_cast<State*>(data);
        {
            std::lock_guard calling(state.hookMutex);
            if (state.hook) state.hook();
        }
        {
            std::lock_guard lock(state.mutex);
            auto named = state.take(proxy);
            destroy(state.selection);
            state.selection = std::move(named);
            ++state.selectionNumber;
            if (state.readings.on()) state.startReading(state.count + 1);
        }
        ++state.count;
        state.tellOwner();
    }

    static void onPrimarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
        auto& state = *static_cast<State*>(data);
        {
            std::lock_guard lock(state.mutex);
            auto named = state.take(proxy);
            destroy(state.primary);
            state.primary = std::move(named);
            state.primaryChanged = clock()->now();
        }
        std::lock_guard calling(state.hookMutex);
        if (state.primaryHook) state.primaryHook();
    }

    static void onFinished(void* data, zwlr_data_control_device_v1* device) {
        auto& state = *static_cast<State*>(data);
        zwlr_data_control_device_v1_destroy(device);
        state.device = nullptr;
        std::lock_guard lock(state.mutex);
        for (auto& offer : state.introduced) destroy(offer);
        state.introduced.clear();
        destroy(state.selection);
        destroy(state.primary);
    }

    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
        auto descriptor = std::make_shared<OwnedDescriptor>(fd);
        auto& state = *static_cast<State*>(data);
        const auto found = std::ranges::find(state.written, source, &Written::source);
        if (found == state.written.end()) return;
        const std::string_view asked(type);
        std::string bytes = asked == PasteboardType::passwordManagerHint
                                ? std::string(PasteboardType::passwordManagerSecret)
                            : asked == PasteboardType::concealed ? std::string()
                                                                 : (*found)->text;
        state.writes->async([descriptor, bytes = std::move(bytes)] {
            writeTransfer(descriptor->fd, bytes, std::chrono::steady_clock::now() + transferLimit);
        });
    }

    static void onCancelled(void* data, zwlr_data_control_source_v1* source) {
        auto& state = *static_cast<State*>(data);
        zwlr_data_control_source_v1_destroy(source);
        std::erase_if(state.written, [source](const auto& written) { return written->source == source; });
    }

    // On the connection's thread, when the pasteboard goes.
    void close() {
        for (auto& written : this->written) zwlr_data_control_source_v1_destroy(written->source);
        this->written.clear();
        if (device) zwlr_data_control_device_v1_destroy(std::exchange(device, nullptr));
        std::lock_guard lock(mutex);
        for (auto& offer : introduced) destroy(offer);
        introduced.clear();
        destroy(selection);
        destroy(primary);
    }
};

namespace {

// A write's round trip under way; the connection's thread's own.
struct EchoWait {
    std::shared_ptr<DataControlPasteboard::State> state;
    std::shared_ptr<Echo> echo;
    std::uint64_t before = 0;
};

const zwlr_data_control_device_v1_listener deviceListener{
    DataControlPasteboard::State::onDataOffer, DataControlPasteboard::State::onSelection,
    DataControlPasteboard::State::onFinished, DataControlPasteboard::State::onPrimarySelection};

const zwlr_data_control_source_v1_listener sourceListener{DataControlPasteboard::State::onSend,
                                                          DataControlPasteboard::State::onCancelled};

}  // namespace

std::expected<std::shared_ptr<DataControlPasteboard>, std::string> DataControlPasteboard::open(
    std::shared_ptr<Connection> connection) {
    if (!connection->dataControlManager()) return std::unexpected(Connection::noDataControl);
    std::shared_ptr<DataControlPasteboard> made(new DataControlPasteboard);
    made->connection_ = connection;
    made->state_ = std::make_shared<State>();
    made->state_->connection = connection;
    made->state_->owner = made;
    made->state_->followsPrimary = connection->dataControlVersion() >= 2;
    const bool answered = connection->performAndWait(
        [manager = connection->dataControlManager(), seat = connection->seat(), state = made->state_] {
            state->device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
            zwlr_data_control_device_v1_add_listener(state->device, &deviceListener, state.get());
        });
    if (!answered) {
        auto why = connection->lost();
        return std::unexpected(why ? *why : "The compositor did not answer Pellory's clipboard request in time.");
    }
    return made;
}

DataControlPasteboard::~DataControlPasteboard() {
    connection_->perform([state = state_] { state->close(); });
}

std::int64_t DataControlPasteboard::changeCount() { return state_->count; }

std::optional<std::uint64_t> DataControlPasteboard::owner() {
    std::lock_guard lock(state_->mutex);
    return state_->selectionNumber;
}

std::vector<std::string> DataControlPasteboard::types() { return state_->typesOf(&State::selection); }

std::optional<std::string> DataControlPasteboard::data(std::string_view type) {
    auto bytes = state_->receive(&State::selection, type);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

std::optional<std::string> DataControlPasteboard::string() { return readString().text; }

TextReading DataControlPasteboard::readString() {
    const auto type = textType(types());
    if (!type) return {};
    auto bytes = state_->receive(&State::selection, *type);
    if (!bytes) return {std::nullopt, bytes.error()};
    return {std::move(*bytes)};
}

void DataControlPasteboard::writeString(std::string_view text, bool concealed, Written written) {
    auto copy = std::make_shared<std::unique_ptr<State::Written>>(
        std::make_unique<State::Written>(State::Written{nullptr, std::string(text), concealed}));
    auto echo = std::make_shared<Echo>(std::move(written));
    if (echo->awaited()) mainQueue().asyncAfter(echoLimit, [echo] { echo->give(std::nullopt); });
    connection_->perform(
        [manager = connection_->dataControlManager(), display = connection_->display(), state = state_, copy, echo] {
            if (!state->device) return echo->give(std::nullopt);
            auto& made = **copy;
            made.source = zwlr_data_control_manager_v1_create_data_source(manager);
            zwlr_data_control_source_v1_add_listener(made.source, &sourceListener, state.get());
            for (const auto type : writtenTypes(made.concealed))
                zwlr_data_control_source_v1_offer(made.source, std::string(type).c_str());
            zwlr_data_control_device_v1_set_selection(state->device, made.source);
            state->written.push_back(std::move(*copy));
            if (!echo->awaited()) return;
            // The compositor handles the two requests one after the other: the last selection it
            // announces before it answers the round trip is this copy's.
            std::uint64_t before = 0;
            {
                std::lock_guard lock(state->mutex);
                before = state->selectionNumber;
            }
            static const wl_callback_listener answered{[](void* data, wl_callback* callback, std::uint32_t) {
                std::unique_ptr<EchoWait> wait(static_cast<EchoWait*>(data));
                wl_callback_destroy(callback);
                std::uint64_t number = 0;
                {
                    std::lock_guard lock(wait->state->mutex);
                    number = wait->state->selectionNumber;
                }
                wait->echo->give(number != wait->before ? std::optional<std::int64_t>(wait->state->count.load())
                                                        : std::nullopt);
            }};
            wl_callback_add_listener(wl_display_sync(display), &answered, new EchoWait{state, echo, before});
        });
}

void DataControlPasteboard::setSelectionChanged(std::function<void()> hook) {
    std::lock_guard calling(state_->hookMutex);
    state_->hook = std::move(hook);
}

void DataControlPasteboard::setPrimaryChanged(std::function<void()> hook) {
    std::lock_guard calling(state_->hookMutex);
    state_->primaryHook = std::move(hook);
}

bool DataControlPasteboard::isConcealed() {
    const auto listed = types();
    const bool hinted = std::ranges::find(listed, PasteboardType::passwordManagerHint) != listed.end();
    const auto hint = hinted ? data(PasteboardType::passwordManagerHint) : std::nullopt;
    return wayland::isConcealed(listed, hint ? std::optional<std::string_view>(*hint) : std::nullopt);
}

bool DataControlPasteboard::digestsMarkedCopies() { return state_->digestsMarked; }

void DataControlPasteboard::setDigestsMarkedCopies(bool on) { state_->digestsMarked = on; }

bool DataControlPasteboard::readEachCopy(bool on) {
    state_->readings.setOn(on);
    return true;
}

std::optional<Pasteboard::AnnouncedCopy> DataControlPasteboard::announcedCopy(std::int64_t changeCount) {
    // Each reading makes at most two transfers, each within its limit.
    return state_->readings.await(changeCount, transferLimit * 2);
}

bool DataControlPasteboard::followsPrimarySelection() const { return state_->followsPrimary; }

std::optional<DataControlPasteboard::PrimarySelection> DataControlPasteboard::primarySelection() {
    WallTime changed;
    std::optional<std::string> type;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->primary) return std::nullopt;
        changed = state_->primaryChanged;
        type = textType(state_->primary->types.list());
    }
    if (!type) return std::nullopt;
    auto text = state_->receive(&State::primary, *type);
    if (!text) return std::nullopt;
    return PrimarySelection{std::move(*text), changed};
}

namespace {

class DataControlReader final : public ClipboardReader {
public:
    explicit DataControlReader(std::shared_ptr<DataControlPasteboard> pasteboard)
        : pasteboard_(std::move(pasteboard)) {}
    std::optional<std::string> text() override { return pasteboard_->string(); }
    TextReading readText() override { return pasteboard_->readString(); }
    std::vector<std::string> types() override { return pasteboard_->types(); }
    std::optional<std::string> data(std::string_view type) override { return pasteboard_->data(type); }

private:
    std::shared_ptr<DataControlPasteboard> pasteboard_;
};

}  // namespace

std::shared_ptr<ClipboardReader> DataControlPasteboard::reader() {
    return std::make_shared<DataControlReader>(shared_from_this());
}

std::shared_ptr<DataControlPasteboard> sessionPasteboard() {
    static const std::shared_ptr<DataControlPasteboard> pasteboard = []() -> std::shared_ptr<DataControlPasteboard> {
        auto connection = Connection::session();
        if (!connection) return nullptr;
        auto opened = DataControlPasteboard::open(std::move(connection));
        if (opened) return *opened;
        Logger("com.veskor.pellory", "clipboard").notice("{public}", opened.error());
        return nullptr;
    }();
    return pasteboard;
}

std::expected<std::string, TextUnread> readTransfer(int fd, std::size_t limit,
                                                    std::chrono::steady_clock::time_point deadline) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    BoundedRead read(limit);
    std::array<char, 65536> buffer;
    while (true) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) {
            switch (read.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            case BoundedRead::Step::more: continue;
            case BoundedRead::Step::done: return read.take();
            case BoundedRead::Step::tooLarge: return std::unexpected(TextUnread::tooLarge);
            }
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(TextUnread::notSent);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(TextUnread::notSent);
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return std::unexpected(TextUnread::notSent);
    }
}

}  // namespace pellory::platform::wayland
