#pragma once
// Observable state: a service emits `changed` on the main thread after its state changed.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pellory::platform {

class Connection {
public:
    Connection() = default;
    explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    void disconnect() {
        if (disconnect_) std::exchange(disconnect_, nullptr)();
    }

private:
    std::function<void()> disconnect_;
};

// Disconnects when it goes out of scope.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(Connection c) : connection_(std::move(c)) {}  // NOLINT: implicit by design
    ScopedConnection(ScopedConnection&& other) noexcept : connection_(std::exchange(other.connection_, {})) {}
    ScopedConnection& operator=(ScopedConnection&& other) noexcept {
        if (this != &other) {
            connection_.disconnect();
            connection_ = std::exchange(other.connection_, {});
        }
        return *this;
    }
    ~ScopedConnection() { connection_.disconnect(); }

private:
    Connection connection_;
};

template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Connection connect(Slot slot) {
        std::lock_guard lock(state_->mutex);
        const auto id = state_->nextId++;
        state_->slots.emplace_back(id, std::make_shared<Slot>(std::move(slot)));
        std::weak_ptr<State> weak = state_;
        return Connection([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard guard(state->mutex);
                std::erase_if(state->slots, [id](const auto& entry) { return entry.first == id; });
            }
        });
    }

    // Calls every slot connected when the emission starts; the lock is not held while calling.
    void emit(Args... args) const {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard lock(state_->mutex);
            slots.reserve(state_->slots.size());
            for (const auto& entry : state_->slots) slots.push_back(entry.second);
        }
        for (const auto& slot : slots) (*slot)(args...);
    }

    void operator()(Args... args) const { emit(args...); }

    std::size_t slotCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->slots.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::uint64_t nextId = 0;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Slot>>> slots;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pellory::platform
