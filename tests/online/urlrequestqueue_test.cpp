#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <json/value.h>

#include "common/fakeserver.h"
#include "common/testutil.h"
#include "online/urlrequestqueue.h"

namespace
{
class URLRequestQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start("foundation/voxels/bossdb_fake.py", {"t0ken", (m_dir / "log").string()}));
        URLRequestQueue::Options options;
        options.requestTimeout = 30;
        options.connectTimeout = 5;
        URLRequestQueue::GetInstance()->Start(2, options);
    }
    void TearDown() override { URLRequestQueue::GetInstance()->Stop(); }

    // Submits a GET and waits (bounded) for its callback; the number of callback calls and the
    // thread they ran on go to calls and thread.
    std::shared_ptr<URLResponse> Get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        auto request = std::make_shared<URLRequest>();
        EXPECT_TRUE(request->SetMethod(URLRequest::GET));
        EXPECT_TRUE(request->SetURL(url));
        for (const auto& [name, value] : headers)
            EXPECT_TRUE(request->AddHeader(name, value));
        request->SetOnFinished([this](const URLResponse& response) {
            ++m_calls;
            m_thread = std::this_thread::get_id();
            EXPECT_TRUE(response.HasEnded());
        });
        std::shared_ptr<URLResponse> response = URLRequestQueue::GetInstance()->Submit(request);
        EXPECT_FALSE(request->SetURL("http://elsewhere/"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!response->IsFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(response->IsFinished());
        return response;
    }

    TestUtil::TempDir m_dir;
    TestUtil::FakeServer m_server;
    std::atomic<int> m_calls{0};
    std::thread::id m_thread;
};
} // namespace

// Replies: JSON bodies by their content type, failures by status, the body bytes of other types;
// the callback runs once, on a worker.
TEST_F(URLRequestQueueTest, Replies)
{
    const auto auth = std::make_pair(std::string("Authorization"), std::string("Token t0ken"));
    std::shared_ptr<URLResponse> listing = Get(m_server.Url() + "/v1/collection/", {auth});
    EXPECT_TRUE(listing->HasSucceeded());
    EXPECT_FALSE(listing->HasFailed());
    EXPECT_EQ(listing->GetStatusCode(), 200);
    EXPECT_EQ(listing->GetJSON()["collections"][1].asString(), "other");
    EXPECT_EQ(m_calls.load(), 1);
    EXPECT_NE(m_thread, std::this_thread::get_id());

    std::shared_ptr<URLResponse> refused = Get(m_server.Url() + "/v1/collection/");
    EXPECT_TRUE(refused->HasFailed());
    EXPECT_EQ(refused->GetStatusCode(), 401);
    EXPECT_EQ(refused->GetJSON()["message"].asString(), "Invalid token.");

    std::shared_ptr<URLResponse> cutout = Get(m_server.Url() + "/v1/cutout/lab%20one/exp/b/0/0:2/0:2/0:1/0:1/",
                                              {auth, {"Accept", "application/blosc"}});
    EXPECT_TRUE(cutout->HasSucceeded());
    EXPECT_EQ(cutout->GetContentType(), "application/blosc");
    EXPECT_TRUE(cutout->GetJSON().isNull());
    const uint8_t* data = nullptr;
    size_t length = 0;
    cutout->GetData(data, length);
    EXPECT_GT(length, 16u);
    EXPECT_EQ(m_calls.load(), 3);
}

// Transport failures: nothing listening, and addresses of schemes other than http and https,
// which are never fetched.
TEST_F(URLRequestQueueTest, TransportFailures)
{
    std::shared_ptr<URLResponse> closed = Get("http://127.0.0.1:" + std::to_string(TestUtil::ClosedPort()) + "/");
    EXPECT_TRUE(closed->HasFailed());
    EXPECT_FALSE(closed->HasSucceeded());
    EXPECT_NE(closed->GetError().find("CURLE_COULDNT_CONNECT"), std::string::npos) << closed->GetError();

    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "127.0.0.1/no-scheme"})
    {
        std::shared_ptr<URLResponse> refused = Get(url);
        EXPECT_TRUE(refused->HasFailed()) << url;
        EXPECT_EQ(refused->GetError(), "not an http or https address") << url;
        EXPECT_TRUE(refused->GetBody().empty()) << url;
    }
}

// A request is submitted once; header lines cannot be split; Stop ends queued requests as
// failures, each callback running once.
TEST_F(URLRequestQueueTest, SubmissionRules)
{
    auto request = std::make_shared<URLRequest>();
    EXPECT_FALSE(request->SetMethod(2));
    EXPECT_FALSE(request->AddHeader("X-A", "b\r\nX-Injected: 1"));
    EXPECT_FALSE(request->AddHeader("X:A", "b"));
    request->SetURL(m_server.Url() + "/v1/collection/");
    URLRequestQueue::GetInstance()->Submit(request);
    std::shared_ptr<URLResponse> again = URLRequestQueue::GetInstance()->Submit(request);
    EXPECT_TRUE(again->IsFinished());
    EXPECT_TRUE(again->HasFailed());

    URLRequestQueue::GetInstance()->Stop();
    std::atomic<int> calls{0};
    std::vector<std::shared_ptr<URLResponse>> responses;
    for (int i = 0; i < 3; ++i)
    {
        auto queued = std::make_shared<URLRequest>();
        queued->SetURL(m_server.Url() + "/v1/collection/");
        queued->SetOnFinished([&](const URLResponse&) { ++calls; });
        responses.push_back(URLRequestQueue::GetInstance()->Submit(queued));
    }
    EXPECT_FALSE(URLRequestQueue::GetInstance()->IsRunning());
    URLRequestQueue::GetInstance()->Stop();
    EXPECT_EQ(calls.load(), 3);
    for (const auto& response : responses)
    {
        EXPECT_TRUE(response->IsFinished());
        EXPECT_TRUE(response->HasFailed());
        EXPECT_EQ(response->GetError(), "cancelled");
    }
}
