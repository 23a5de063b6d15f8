#pragma once
// libcurl, loaded on first use. Most runs never make a web request or parse a web address, and
// the library with its TLS stack and their dependencies costs about 5 MB of resident memory from
// the moment it is loaded.
#include <curl/curl.h>

#include <functional>
#include <string>

namespace pellory::platform::curl {

struct Library {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_free) free;
};

// The loaded library, initialised once; nothing when it could not be loaded (`loadError` says
// why). Any thread; the first call reads the library and its dependencies from disk.
const Library* library();
const std::string& loadError();
// Starts loading the library on a worker, so that a view about to parse addresses does not wait
// for the disk when it does. Returns at once; later calls do nothing.
void loadSoon();
// As loadSoon, and `then` runs on the main queue once the library is loaded or could not be: a
// view on the main thread parses its addresses then, as a parse before would wait for the load.
void loadSoon(std::function<void()> then);
// Whether the load has ended, loaded or not: a parse then waits for no disk and no other thread.
// Never waits.
bool isLoaded();

namespace testing {
// Loads `soname` as the library would be, apart from the one the program uses: the error
// sentence, empty when it loaded and had every entry point.
std::string loadErrorFor(const char* soname);
}  // namespace testing

}  // namespace pellory::platform::curl
