/*
 * Counts the live CurlInstance objects under one mutex, so that the first initialises libcurl and
 * the last to go cleans up after it.
 */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "online/curlinstance.h"
#include "online/curllibrary.h"
#include "sbframework/sbsourcename.h"

#include "logging.h"

#include <mutex>
#include <string>

namespace
{
// Created during static initialisation, so it outlives every instance.
std::mutex s_mutex;
int s_count = 0;
bool s_initialized = false;
} // namespace

CurlInstance::CurlInstance()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_count == 0)
    {
        Print(PRINT_INFO, "Initialize Curl");
        std::string reason;
        // libcurl counts its global initialisations: Load makes one that stays, this adds another,
        // and the destructor's cleanup undoes only the latter.
        if (!CurlLibrary::Load(&reason) || curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        {
            Print(PRINT_ERROR, "Curl initialization failed");
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, __LINE__);
            if (!reason.empty())
                Print(PRINT_ERROR, "%s", reason.c_str());
            else
                curl_global_cleanup();
            s_initialized = false;
            // The count stays 0, so the next instance tries again, and m_counted stays false, so
            // this one's destructor changes nothing.
            return;
        }
        s_initialized = true;
    }
    ++s_count;
    m_counted = true;
}

CurlInstance::~CurlInstance()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!m_counted || !s_initialized)
        return;
    if (--s_count == 0)
    {
        Print(PRINT_INFO, "Destroy Curl");
        curl_global_cleanup();
        s_initialized = false;
    }
}
