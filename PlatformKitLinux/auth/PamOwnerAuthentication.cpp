#include "PlatformKitLinux/auth/PamOwnerAuthentication.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "PlatformKit/crypto/Crypto.h"
#include "PlatformKit/dispatch/MainQueue.h"

namespace pellory::platform {
namespace {

using Kind = OwnerAuthenticationResult::Kind;

void wipe(std::string& text) {
    crypto::wipe(text.data(), text.capacity());
    text.clear();
}

// One password handed from the prompt on the main thread to the PAM thread that waits for it.
struct Exchange {
    std::mutex mutex;
    std::condition_variable given;
    bool answered = false;
    std::optional<std::string> password;

    void give(std::optional<std::string> value) {
        std::lock_guard lock(mutex);
        if (answered) {
            if (value) wipe(*value);
            return;
        }
        answered = true;
        password = std::move(value);
        given.notify_all();
    }

    std::optional<std::string> wait() {
        std::unique_lock lock(mutex);
        given.wait(lock, [this] { return answered; });
        return std::exchange(password, std::nullopt);
    }
};

// Cancels the exchange when the prompt lets its answer go unanswered.
struct PendingAnswer {
    explicit PendingAnswer(std::shared_ptr<Exchange> e) : exchange(std::move(e)) {}
    ~PendingAnswer() { exchange->give(std::nullopt); }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    std::shared_ptr<Exchange> exchange;
};

struct Conversation {
    PamOwnerAuthentication::AskPassword ask;
    std::string reason;
    bool cancelled = false;
};

std::optional<std::string> askOnMainQueue(Conversation& conversation, const std::string& prompt) {
    if (!conversation.ask) return std::nullopt;
    auto exchange = std::make_shared<Exchange>();
    auto pending = std::make_shared<PendingAnswer>(exchange);
    mainQueue().async([ask = conversation.ask, reason = conversation.reason, prompt, pending]() mutable {
        PamOwnerAuthentication::Answer answer = [pending](std::optional<std::string> password) {
            pending->exchange->give(std::move(password));
        };
        pending.reset();
        ask(reason, prompt, std::move(answer));
    });
    pending.reset();
    return exchange->wait();
}

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    auto& conversation = *static_cast<Conversation*>(data);
    if (count <= 0) return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        if (message->msg_style != PAM_PROMPT_ECHO_OFF && message->msg_style != PAM_PROMPT_ECHO_ON) continue;
        std::optional<std::string> password = askOnMainQueue(conversation, message->msg ? message->msg : "");
        if (password) replies[i].resp = strdup(password->c_str());
        if (password) wipe(*password);
        if (!replies[i].resp) {
            conversation.cancelled = !password.has_value();
            for (int j = 0; j < i; ++j) {
                if (replies[j].resp) {
                    crypto::wipe(replies[j].resp, std::strlen(replies[j].resp));
                    std::free(replies[j].resp);
                }
            }
            std::free(replies);
            return PAM_CONV_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

std::string pamSays(pam_handle_t* handle, int status) {
    const char* text = pam_strerror(handle, status);
    return text ? text : "unknown error";
}

OwnerAuthenticationResult check(const std::string& service, const std::string& user, Conversation& conversation) {
    pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    int status = pam_start(service.c_str(), user.c_str(), &conv, &handle);
    if (status != PAM_SUCCESS || !handle) {
        if (handle) pam_end(handle, status);
        return {Kind::unavailable,
                "No owner authentication is available: PAM could not start its " + service + " service."};
    }
    status = pam_authenticate(handle, 0);
    if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, 0);
    OwnerAuthenticationResult result{Kind::success, {}};
    if (status != PAM_SUCCESS) {
        if (conversation.cancelled)
            result = {Kind::cancelled, {}};
        else if (status == PAM_AUTH_ERR || status == PAM_MAXTRIES)
            result = {Kind::failed, wrongLoginPassword};
        else if (status == PAM_AUTHINFO_UNAVAIL)
            result = {Kind::unavailable,
                      "No owner authentication is available: PAM could not check the login "
                      "password (" +
                          pamSays(handle, status) + ")."};
        else
            result = {Kind::failed, "The login password was not accepted (" + pamSays(handle, status) + ")."};
    }
    pam_end(handle, status);
    return result;
}

}  // namespace

PamOwnerAuthentication::PamOwnerAuthentication(AskPassword ask) : PamOwnerAuthentication(std::move(ask), Options{}) {}

PamOwnerAuthentication::PamOwnerAuthentication(AskPassword ask, Options options)
    : ask_(std::move(ask)), options_(std::move(options)) {}

std::optional<std::string> PamOwnerAuthentication::service() const {
    for (const std::string& name : options_.services) {
        for (const auto& directory : options_.configDirectories) {
            std::error_code error;
            if (std::filesystem::is_regular_file(directory / name, error)) return name;
        }
    }
    return std::nullopt;
}

std::string PamOwnerAuthentication::user() const {
    if (!options_.user.empty()) return options_.user;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

OwnerAuthentication::Availability PamOwnerAuthentication::availability() {
    if (!service()) {
        std::string names;
        for (std::size_t i = 0; i < options_.services.size(); ++i)
            names += (i == 0 ? "" : i + 1 == options_.services.size() ? " or " : ", ") + options_.services[i];
        return {false, "No owner authentication is available: this computer has no PAM service named " + names + "."};
    }
    if (user().empty())
        return {false, "No owner authentication is available: the account this program runs as has no name."};
    return {true, {}};
}

void PamOwnerAuthentication::authenticate(std::string reason, Completion done) {
    Availability available = availability();
    if (!available.available) {
        mainQueue().async([done = std::move(done), why = std::move(available.reason)] {
            done({Kind::unavailable, why});
        });
        return;
    }
    // PAM blocks until the owner answers the prompt, so it gets a thread of its own.
    std::thread([service = *service(), user = user(), ask = ask_, reason = std::move(reason),
                 done = std::move(done)]() mutable {
        Conversation conversation{std::move(ask), std::move(reason)};
        OwnerAuthenticationResult result = check(service, user, conversation);
        mainQueue().async([done = std::move(done), result = std::move(result)] { done(result); });
    }).detach();
}

}  // namespace pellory::platform
