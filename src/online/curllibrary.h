// libcurl, opened when the first HTTP request is made, not with the engine: with the network
// and crypto libraries it brings it would add to the start of every process that links the
// engine, most of which never talk HTTP.
//
// Include after <curl/curl.h>, in sources that call libcurl only once Load has returned true:
// the calls below are then taken from the opened library.
#pragma once

#include <string>

#define LUMETRA_CURL_FUNCTIONS(X)                                                                            \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_perform) X(curl_easy_getinfo)       \
    X(curl_easy_cleanup) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all)         \
    X(curl_global_cleanup) X(curl_easy_reset)

namespace CurlLibrary
{
struct Symbols
{
#define LUMETRA_CURL_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
    LUMETRA_CURL_FUNCTIONS(LUMETRA_CURL_FUNCTION_MEMBER)
#undef LUMETRA_CURL_FUNCTION_MEMBER
};

// Opens the library, finds every call above and initialises it (all features), once per
// process; false, with the reason in reason, when the library or a call is missing (every later
// call gives the same answer).
bool Load(std::string* reason = nullptr);
// The calls; complete only after Load returned true.
const Symbols& Get();
} // namespace CurlLibrary

#ifndef LUMETRA_CURL_LIBRARY_SOURCE
// curl.h may define these two as macros of the same name.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init CurlLibrary::Get().curl_global_init
#define curl_easy_init CurlLibrary::Get().curl_easy_init
#define curl_easy_setopt CurlLibrary::Get().curl_easy_setopt
#define curl_easy_perform CurlLibrary::Get().curl_easy_perform
#define curl_easy_getinfo CurlLibrary::Get().curl_easy_getinfo
#define curl_easy_cleanup CurlLibrary::Get().curl_easy_cleanup
#define curl_easy_strerror CurlLibrary::Get().curl_easy_strerror
#define curl_slist_append CurlLibrary::Get().curl_slist_append
#define curl_slist_free_all CurlLibrary::Get().curl_slist_free_all
#define curl_global_cleanup CurlLibrary::Get().curl_global_cleanup
#define curl_easy_reset CurlLibrary::Get().curl_easy_reset
#endif
