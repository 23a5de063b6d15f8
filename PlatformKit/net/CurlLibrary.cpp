#include "PlatformKit/net/CurlLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "PlatformKit/dispatch/MainQueue.h"
#include "PlatformKit/dispatch/WorkQueue.h"

namespace pellory::platform::curl {

namespace {

struct Loaded {
    Library library{};
    bool ok = false;
    std::string error;
};

template <typename Function>
bool resolve(void* handle, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    if (out == nullptr && error.empty()) error = std::string("libcurl has no ") + name + ".";
    return out != nullptr;
}

// Opens and looks up the library; only the program's copy (`initialise`) is kept and initialised.
void openLibrary(const char* soname, Loaded& state, bool initialise) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        state.error = std::string("Web requests need libcurl (") + soname +
                      "), which could not be loaded: " + (why ? why : "unknown error") + ".";
        return;
    }
    Library& l = state.library;
    std::string& e = state.error;
    const bool ok =
        resolve(handle, "curl_global_init", l.global_init, e) & resolve(handle, "curl_easy_init", l.easy_init, e) &
        resolve(handle, "curl_easy_cleanup", l.easy_cleanup, e) &
        resolve(handle, "curl_easy_setopt", l.easy_setopt, e) &
        resolve(handle, "curl_easy_getinfo", l.easy_getinfo, e) &
        resolve(handle, "curl_easy_strerror", l.easy_strerror, e) &
        resolve(handle, "curl_multi_init", l.multi_init, e) &
        resolve(handle, "curl_multi_cleanup", l.multi_cleanup, e) &
        resolve(handle, "curl_multi_add_handle", l.multi_add_handle, e) &
        resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle, e) &
        resolve(handle, "curl_multi_perform", l.multi_perform, e) &
        resolve(handle, "curl_multi_poll", l.multi_poll, e) & resolve(handle, "curl_multi_wakeup", l.multi_wakeup, e) &
        resolve(handle, "curl_multi_info_read", l.multi_info_read, e) &
        resolve(handle, "curl_slist_append", l.slist_append, e) &
        resolve(handle, "curl_slist_free_all", l.slist_free_all, e) & resolve(handle, "curl_url", l.url, e) &
        resolve(handle, "curl_url_cleanup", l.url_cleanup, e) & resolve(handle, "curl_url_set", l.url_set, e) &
        resolve(handle, "curl_url_get", l.url_get, e) & resolve(handle, "curl_free", l.free, e);
    if (!ok) {
        state.error = "The installed libcurl is too old for this program: " + state.error;
        // The program's handle stays: a library half looked up is not worth unloading.
        if (!initialise) ::dlclose(handle);
        return;
    }
    if (!initialise) {
        ::dlclose(handle);
        return;
    }
    l.global_init(CURL_GLOBAL_DEFAULT);
    state.ok = true;
}

std::atomic<bool> loadEnded{false};

const Loaded& loaded() {
    static Loaded state;
    static std::once_flag once;
    // Its ABI has been libcurl.so.4 since 2006; the package depends on it by that name.
    std::call_once(once, [] {
        openLibrary("libcurl.so.4", state, true);
        loadEnded.store(true, std::memory_order_release);
    });
    return state;
}

// Kept for the process's life: loading is its only job, and a queue's worker leaves when idle.
WorkQueue& loadingQueue() {
    static auto* queue = new WorkQueue("com.veskor.pellory.transfer-library");
    return *queue;
}

}  // namespace

const Library* library() {
    const auto& state = loaded();
    return state.ok ? &state.library : nullptr;
}

const std::string& loadError() { return loaded().error; }

void loadSoon() {
    static std::atomic<bool> asked{false};
    if (asked.exchange(true)) return;
    loadingQueue().async([] { loaded(); });
}

void loadSoon(std::function<void()> then) {
    loadingQueue().async([then = std::move(then)]() mutable {
        loaded();
        mainQueue().async(std::move(then));
    });
}

bool isLoaded() { return loadEnded.load(std::memory_order_acquire); }

std::string testing::loadErrorFor(const char* soname) {
    Loaded state;
    openLibrary(soname, state, false);
    return state.error;
}

}  // namespace pellory::platform::curl
