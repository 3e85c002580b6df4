// CurlInstance: the process-wide, reference-counted initialisation of libcurl. The library is
// initialised while at least one instance exists; the request queue holds the one that keeps it
// for the life of the process.
#pragma once

class CurlInstance
{
public:
    CurlInstance();
    ~CurlInstance();
    CurlInstance(const CurlInstance&) = delete;
    CurlInstance& operator=(const CurlInstance&) = delete;

    // Whether libcurl is loaded and initialised (false when this instance failed to).
    bool IsInitialized() const { return m_counted; }

private:
    bool m_counted = false;
};
