#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <json/value.h>

#include "common/fakeserver.h"
#include "common/testutil.h"
#include "online/curlhttp.h"
#include "online/onlinefake.h"
#include "online/urlconnection.h"
#include "online/urlrequestqueue.h"

using OnlineTest::JsonRoute;
using OnlineTest::Route;

namespace
{
const char* kAborted = "Operation was aborted by an application callback";

class URLRequestQueueTest : public ::testing::Test
{
protected:
    void SetUp() override { StartQueue(2, 20); }
    void TearDown() override { URLRequestQueue::GetInstance()->Stop(); }

    static void StartQueue(int workers, int inactivitySeconds, bool trace = false)
    {
        URLConnectionOptions options;
        options.inactivityTimeout = inactivitySeconds;
        options.trace = trace;
        URLRequestQueue::GetInstance()->Start(workers, options);
    }

    // A request with a handler that counts its calls; waits (bounded) for it.
    std::shared_ptr<URLResponse> Run(URLRequest request)
    {
        request.SetOnFinished([this](std::shared_ptr<URLResponse> response) {
            ++m_calls;
            m_thread = std::this_thread::get_id();
            EXPECT_NE(response, nullptr);
        });
        std::shared_ptr<URLResponse> response = URLRequestQueue::SubmitAndWait(request, 60);
        EXPECT_TRUE(response->IsFinished());
        return response;
    }
    static URLRequest Make(int method, const std::string& url, const std::string& data = "")
    {
        URLRequest request;
        request.SetMethod(method);
        request.SetURL(url);
        if (!data.empty())
            request.SetData(data);
        return request;
    }
    static std::string Body(const URLResponse& response)
    {
        std::string text;
        response.GetText(text);
        return text;
    }

    std::atomic<int> m_calls{0};
    std::thread::id m_thread;
};

// GET /drip: a body of 100,000 bytes sent one byte every `seconds`.
Json::Value DripRoute(double seconds)
{
    Json::Value drip = Route("GET", "/drip", 200);
    drip["bodySize"] = 100000;
    drip["drip"] = seconds;
    return drip;
}

Json::Value Routes(std::initializer_list<Json::Value> routes)
{
    Json::Value array(Json::arrayValue);
    for (const Json::Value& route : routes)
        array.append(route);
    return array;
}
} // namespace

// Methods and data: GET data becomes the query (none without data), POST data the body (an empty
// body has length 0), DELETE sends no data; AddData joins pairs unencoded. A request without a
// method after a POST on the same worker is a plain GET: each request starts from a reset handle.
TEST_F(URLRequestQueueTest, MethodsAndData)
{
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({Route("*", "/*", 200, "ok")})));
    StartQueue(1, 20);

    URLRequest get = Make(URL_METHOD_GET, service.Url() + "/echo");
    get.AddData("a", "1");
    get.AddData("b", "2");
    EXPECT_EQ(get.GetData(), "a=1&b=2");
    EXPECT_TRUE(Run(get)->HasSucceeded());
    EXPECT_TRUE(Run(Make(URL_METHOD_GET, service.Url() + "/plain"))->HasSucceeded());

    URLRequest raw = Make(URL_METHOD_GET, service.Url() + "/raw");
    raw.AddData("k", "v w");
    raw.AddData("x", "y/z");
    EXPECT_EQ(raw.GetData(), "k=v w&x=y/z");

    EXPECT_TRUE(Run(Make(URL_METHOD_POST, service.Url() + "/post"))->HasSucceeded());
    EXPECT_TRUE(Run(Make(URL_METHOD_POST, service.Url() + "/post2", "{\"a\":1}"))->HasSucceeded());
    EXPECT_TRUE(Run(Make(URL_METHOD_DELETE, service.Url() + "/item/42", "secret=1"))->HasSucceeded());
    EXPECT_TRUE(Run(Make(URL_METHOD_NONE, service.Url() + "/after"))->HasSucceeded());
    EXPECT_EQ(m_calls.load(), 6);
    EXPECT_NE(m_thread, std::this_thread::get_id());

    const std::vector<OnlineTest::Received> seen = service.Requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/echo?a=1&b=2");
    EXPECT_EQ(seen[1].path, "/plain");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].Header("Content-Length"), "0");
    EXPECT_EQ(seen[2].body, "");
    EXPECT_EQ(seen[3].body, "{\"a\":1}");
    EXPECT_EQ(seen[4].method, "DELETE");
    EXPECT_EQ(seen[4].path, "/item/42");
    EXPECT_EQ(seen[4].body, "");
    EXPECT_EQ(seen[5].method, "GET");
    EXPECT_EQ(seen[5].body, "");
    bool found = true;
    seen[5].Header("Content-Length", &found);
    EXPECT_FALSE(found);
    // One user agent line per request, also for a request that runs again.
    for (const auto& r : seen)
        EXPECT_EQ(r.Header("User-Agent"), "Voxaria");
}

// Error statuses fail with status, header fields and body kept, a warning and the handler run;
// header lines are split at their first colon with blanks and colons trimmed (UTF-8 text stays;
// a line without a colon is refused by the library itself);
// a request run again without a new address fails before it starts.
TEST_F(URLRequestQueueTest, StatusesAndHeaderFields)
{
    Json::Value missing = Route("GET", "/missing", 404, "nothing here", {{"X-Reason", "gone"}});
    Json::Value odd = Route("GET", "/odd", 200, "x");
    for (const char* line : {"X-Id :  42", "Key:::v", "Empty:", "X-Text: caf\xc3\xa9 \xc3\xa0"})
        odd["raw"].append(line);
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({missing, odd})));

    TestUtil::LogCapture log;
    std::shared_ptr<URLResponse> notFound = Run(Make(URL_METHOD_GET, service.Url() + "/missing"));
    EXPECT_TRUE(notFound->HasFailed());
    EXPECT_FALSE(notFound->HasSucceeded());
    EXPECT_EQ(notFound->GetStatusCode(), 404);
    ASSERT_NE(notFound->GetHeader("X-Reason"), nullptr);
    EXPECT_STREQ(notFound->GetHeader("X-Reason"), "gone");
    EXPECT_EQ(notFound->GetHeader("x-reason"), nullptr);
    EXPECT_EQ(Body(*notFound), "nothing here");
    EXPECT_TRUE(log.Contains("W: Server returned error: [404]")) << log.Text();
    EXPECT_TRUE(log.Contains("X-Reason: gone")) << log.Text();
    EXPECT_EQ(m_calls.load(), 1);

    URLRequest request = Make(URL_METHOD_GET, service.Url() + "/odd");
    std::shared_ptr<URLResponse> fields = Run(request);
    ASSERT_TRUE(fields->HasSucceeded()) << fields->GetError();
    EXPECT_EQ(request.GetState(), URL_STATE_SUCCEEDED);
    const std::map<std::string, std::string>& headers = fields->GetHeaders();
    EXPECT_EQ(headers.at("X-Id"), "42");
    EXPECT_EQ(headers.at("Key"), "v");
    EXPECT_EQ(headers.count("Empty"), 0u);
    EXPECT_EQ(headers.at("X-Text"), "caf\xc3\xa9 \xc3\xa0");

    // Again without SetURL: refused before it starts, handler still called.
    log.Clear();
    std::shared_ptr<URLResponse> again = Run(request);
    EXPECT_TRUE(again->HasFailed());
    EXPECT_EQ(again->GetStatusCode(), 0);
    EXPECT_TRUE(log.Contains("Request is not initialized properly")) << log.Text();
    EXPECT_TRUE(log.Contains("failed to run request")) << log.Text();
    EXPECT_EQ(m_calls.load(), 3);
    EXPECT_EQ(service.Requests().size(), 2u);
    request.SetURL(service.Url() + "/odd");
    EXPECT_TRUE(Run(request)->HasSucceeded());

    // Split rules on their own.
    std::string name, value;
    EXPECT_TRUE(SplitHeaderLine("A:b", name, value));
    EXPECT_EQ(name + "|" + value, "A|b");
    EXPECT_FALSE(SplitHeaderLine("A:  ", name, value));
    EXPECT_FALSE(SplitHeaderLine("NoColonHere", name, value));
    EXPECT_FALSE(SplitHeaderLine("HTTP/1.1 200 OK", name, value));
}

// JSON by content type: a charset parameter and any case of the header name are accepted; other
// types and broken bodies give a null value without a message.
TEST_F(URLRequestQueueTest, JsonByContentType)
{
    Json::Value lower = Route("GET", "/lower", 200, "{\"c\": 3}");
    lower["raw"].append("content-type: application/json");
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({
        Route("GET", "/charset", 200, "{\"a\": [1, 2]}", {{"Content-Type", "application/json; charset=utf-8"}}),
        Route("GET", "/api", 200, "{\"b\": true}", {{"Content-Type", "application/vnd.api+json"}}),
        Route("GET", "/textjson", 200, "{\"a\": 1}", {{"Content-Type", "text/json"}}),
        Route("GET", "/broken", 200, "{\"a\": ", {{"Content-Type", "application/json"}}),
        Route("GET", "/none", 200, "{\"a\": 1}"),
        lower,
    })));
    EXPECT_EQ(Run(Make(URL_METHOD_GET, service.Url() + "/charset"))->GetJSON()["a"][1].asInt(), 2);
    EXPECT_TRUE(Run(Make(URL_METHOD_GET, service.Url() + "/api"))->GetJSON()["b"].asBool());
    EXPECT_EQ(Run(Make(URL_METHOD_GET, service.Url() + "/lower"))->GetJSON()["c"].asInt(), 3);
    EXPECT_TRUE(Run(Make(URL_METHOD_GET, service.Url() + "/textjson"))->GetJSON().isNull());
    EXPECT_TRUE(Run(Make(URL_METHOD_GET, service.Url() + "/none"))->GetJSON().isNull());
    TestUtil::LogCapture log;
    const Json::Value broken = Run(Make(URL_METHOD_GET, service.Url() + "/broken"))->GetJSON();
    EXPECT_FALSE(broken.isMember("b"));
    EXPECT_EQ(log.Text(), "");
}

// The total-size handler: runs once with an announced length and stops the transfer (failed,
// aborted by the callback); with a chunked reply it never runs and the transfer completes. The
// progress handler sees percentages up to 100.
TEST_F(URLRequestQueueTest, TotalSizeAndProgress)
{
    Json::Value sized = Route("GET", "/sized", 200);
    sized["bodySize"] = 300000;
    Json::Value chunked = Route("GET", "/chunked", 200);
    chunked["bodySize"] = 300000;
    chunked["chunked"] = true;
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({sized, chunked})));

    auto sizes = std::make_shared<std::vector<double>>();
    auto mutex = std::make_shared<std::mutex>();
    URLRequest probe = Make(URL_METHOD_GET, service.Url() + "/sized");
    probe.SetOnTotalSize([sizes, mutex](double total) {
        std::lock_guard<std::mutex> lock(*mutex);
        sizes->push_back(total);
    });
    std::shared_ptr<URLResponse> stopped = Run(probe);
    EXPECT_TRUE(stopped->HasFailed());
    EXPECT_EQ(stopped->GetStatusCode(), 0);
    EXPECT_EQ(stopped->GetError(), kAborted);
    {
        std::lock_guard<std::mutex> lock(*mutex);
        ASSERT_EQ(sizes->size(), 1u);
        EXPECT_EQ((*sizes)[0], 300000.0);
    }

    URLRequest whole = Make(URL_METHOD_GET, service.Url() + "/chunked");
    whole.SetOnTotalSize([sizes, mutex](double total) {
        std::lock_guard<std::mutex> lock(*mutex);
        sizes->push_back(total);
    });
    std::shared_ptr<URLResponse> complete = Run(whole);
    EXPECT_TRUE(complete->HasSucceeded());
    EXPECT_EQ(Body(*complete).size(), 300000u);
    {
        std::lock_guard<std::mutex> lock(*mutex);
        EXPECT_EQ(sizes->size(), 1u);
    }

    auto percentages = std::make_shared<std::vector<int>>();
    URLRequest progress = Make(URL_METHOD_GET, service.Url() + "/sized");
    progress.SetOnProgress([percentages, mutex](int p) {
        std::lock_guard<std::mutex> lock(*mutex);
        percentages->push_back(p);
    });
    EXPECT_TRUE(Run(progress)->HasSucceeded());
    std::lock_guard<std::mutex> lock(*mutex);
    ASSERT_FALSE(percentages->empty());
    EXPECT_EQ(percentages->back(), 100);
    for (int p : *percentages)
        EXPECT_TRUE(p >= 0 && p <= 100) << p;
}

// A server that stops sending is given up after the inactivity limit (1 s here) with the
// callback-abort error; the body holds what arrived.
TEST_F(URLRequestQueueTest, StalledTransferStops)
{
    StartQueue(2, 1);
    Json::Value stall = Route("GET", "/stall", 200, "0123456789");
    stall["stall"] = 30;
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({stall})));
    std::shared_ptr<URLResponse> response = Run(Make(URL_METHOD_GET, service.Url() + "/stall"));
    // Given up before the rest came (a transfer waited out would end whole and without error).
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetError(), kAborted);
    EXPECT_EQ(Body(*response), "0");
}

// Every request completes: refused schemes and closed ports fail; a request submitted while no
// workers run fails at once; Stop fails the queued requests and stops the running one, each
// handler running once.
TEST_F(URLRequestQueueTest, EveryRequestCompletes)
{
    std::shared_ptr<URLResponse> closed = Run(Make(URL_METHOD_GET, "http://127.0.0.1:" + std::to_string(TestUtil::ClosedPort()) + "/"));
    EXPECT_TRUE(closed->HasFailed());
    EXPECT_EQ(closed->GetError(), "Couldn't connect to server");
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "dict://127.0.0.1/"})
    {
        std::shared_ptr<URLResponse> refused = Run(Make(URL_METHOD_GET, url));
        EXPECT_TRUE(refused->HasFailed()) << url;
        EXPECT_EQ(refused->GetError(), "Unsupported protocol") << url;
        const uint8_t* data = nullptr;
        size_t size = 1;
        refused->GetData(data, size);
        EXPECT_EQ(size, 0u) << url;
    }
    URLRequest split;
    EXPECT_FALSE(split.AddHeader("X-A", "b\r\nX-Injected: 1"));
    EXPECT_FALSE(split.AddHeader("X:A", "b"));
    EXPECT_TRUE(split.GetHeaders().empty());

    Json::Value stall = Route("GET", "/stall", 200, "0123456789");
    stall["stall"] = 30;
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({stall})));
    StartQueue(1, 20);
    std::atomic<int> calls{0};
    std::vector<std::shared_ptr<URLResponse>> responses;
    std::vector<URLRequest> requests;
    for (int i = 0; i < 3; ++i)
    {
        URLRequest request = Make(URL_METHOD_GET, service.Url() + "/stall");
        request.SetOnFinished([&calls](std::shared_ptr<URLResponse>) { ++calls; });
        requests.push_back(request);
        responses.push_back(URLRequestQueue::GetInstance()->Submit(request));
    }
    // The first one runs (its first byte has arrived) before the queue stops; a running
    // request refuses every change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (service.Requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        URLRequest& running = requests[0];
        while (running.GetState() != URL_STATE_RUNNING && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(running.GetState(), URL_STATE_RUNNING);
        TestUtil::LogCapture log;
        EXPECT_FALSE(running.SetMethod(URL_METHOD_POST));
        EXPECT_FALSE(running.SetURL("http://127.0.0.1/elsewhere"));
        EXPECT_FALSE(running.SetData("a=1"));
        EXPECT_FALSE(running.AddData("b", "2"));
        EXPECT_FALSE(running.AddHeader("X-Late", "1"));
        EXPECT_EQ(running.GetMethod(), URL_METHOD_GET);
        EXPECT_EQ(running.GetData(), "");
        EXPECT_TRUE(log.Contains("W: Cannot modify method of a running request [" + service.Url() + "/stall]")) << log.Text();
        EXPECT_TRUE(log.Contains("W: Cannot modify url of a running request")) << log.Text();
        EXPECT_TRUE(log.Contains("W: Cannot modify data of a running request")) << log.Text();
        EXPECT_TRUE(log.Contains("W: Cannot modify headers of a running request")) << log.Text();
    }
    URLRequestQueue::GetInstance()->Stop();
    EXPECT_EQ(calls.load(), 3);
    for (const auto& response : responses)
    {
        EXPECT_TRUE(response->IsFinished());
        EXPECT_TRUE(response->HasFailed());
    }
    EXPECT_EQ(responses[1]->GetError(), "the request queue stopped");

    TestUtil::LogCapture log;
    URLRequest late = Make(URL_METHOD_GET, service.Url() + "/stall");
    late.SetOnFinished([&calls](std::shared_ptr<URLResponse>) { ++calls; });
    std::shared_ptr<URLResponse> refused = URLRequestQueue::GetInstance()->Submit(late);
    EXPECT_TRUE(refused->IsFinished());
    EXPECT_TRUE(refused->HasFailed());
    EXPECT_EQ(calls.load(), 4);
    EXPECT_TRUE(log.Contains("The HTTP request queue is not started")) << log.Text();
}

// URLEncode against Python's quote with the same kept characters (quote always keeps "~", which
// URLEncode encodes), over a table and random bytes; path parts of dots are encoded too.
TEST_F(URLRequestQueueTest, URLEncodeAgreesWithPython)
{
    std::string out = "x";
    EXPECT_TRUE(URLEncode("", out));
    EXPECT_EQ(out, "");
    URLEncode("A-Z_0.9", out);
    EXPECT_EQ(out, "A-Z_0.9");
    URLEncode("a b&c", out);
    EXPECT_EQ(out, "a%20b%26c");
    URLEncode("/~\xc3\xa9", out);
    EXPECT_EQ(out, "%2F%7E%C3%A9");
    EXPECT_EQ(URLPathPart(".."), "%2E%2E");
    EXPECT_EQ(URLPathPart("a.b"), "a.b");

    std::string samples;
    std::string expected;
    unsigned seed = 12345;
    std::vector<std::string> inputs;
    for (int i = 0; i < 200; ++i)
    {
        std::string s;
        const int length = int(seed % 17);
        for (int j = 0; j < length; ++j)
        {
            seed = seed * 1103515245u + 12345u;
            s += char((seed >> 16) & 0xFF);
        }
        seed = seed * 1103515245u + 12345u;
        inputs.push_back(s);
        std::string hex;
        for (unsigned char c : s)
        {
            static const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        samples += hex + "\n";
    }
    TestUtil::TempDir dir;
    std::ofstream(dir / "in.txt") << samples;
    std::string python;
    ASSERT_EQ(TestUtil::RunPython("import sys, urllib.parse\n"
                                  "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
                                  "    print(urllib.parse.quote(bytes.fromhex(line), safe=\"$+!*'(),\").replace('~', '%7E'))\n",
                                  {(dir / "in.txt").string()}, &python),
              0);
    std::istringstream lines(python);
    for (const std::string& input : inputs)
    {
        std::string line;
        std::getline(lines, line);
        URLEncode(input, out);
        EXPECT_EQ(out, line);
    }
}

// The library's trace is logged only when asked for, and then without credentials or queries.
TEST_F(URLRequestQueueTest, TraceIsRedacted)
{
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({Route("GET", "/t", 200, "ok", {{"Set-Cookie", "id=cookie-value"}})})));
    URLRequest quiet = Make(URL_METHOD_GET, service.Url() + "/t", "token=query-secret");
    quiet.AddHeader("Authorization", "Bearer header-secret");
    {
        TestUtil::LogCapture log;
        EXPECT_TRUE(Run(quiet)->HasSucceeded());
        EXPECT_FALSE(log.Contains("GET /t")) << log.Text();
    }
    StartQueue(1, 20, true);
    URLRequest traced = Make(URL_METHOD_GET, service.Url() + "/t", "token=query-secret");
    traced.AddHeader("Authorization", "Bearer header-secret");
    TestUtil::LogCapture log;
    EXPECT_TRUE(Run(traced)->HasSucceeded());
    EXPECT_TRUE(log.Contains("HTTP > GET /t?[redacted] HTTP/1.1")) << log.Text();
    EXPECT_TRUE(log.Contains("Authorization: [redacted]")) << log.Text();
    EXPECT_TRUE(log.Contains("Set-Cookie: [redacted]")) << log.Text();
    EXPECT_FALSE(log.Contains("secret")) << log.Text();
    EXPECT_FALSE(log.Contains("cookie-value")) << log.Text();
    EXPECT_EQ(RedactURL("https://user:pw@host:8/p/a?x=1#f"), "https://host:8/p/a");
}

// A real web server (nginx): redirects keep only the last reply's header fields and status,
// gzip bodies are decoded, chunked bodies joined; status and fields agree with curl -sv.
TEST_F(URLRequestQueueTest, AgreesWithCurlOnNginx)
{
    TestUtil::TempDir dir;
    const int port = TestUtil::ClosedPort();
    std::string page(20000, 'a');
    for (size_t i = 0; i < page.size(); i += 7)
        page[i] = char('a' + i % 26);
    std::filesystem::create_directories(dir / "www");
    std::ofstream(dir / "www" / "page.txt") << page;
    std::ofstream(dir / "nginx.conf")
        << "daemon off; master_process off; worker_processes 1; pid " << (dir / "nginx.pid").string() << ";\n"
        << "error_log " << (dir / "error.log").string() << ";\n"
        << "events { worker_connections 64; }\n"
        << "http {\n access_log off; default_type text/plain;\n"
        << " client_body_temp_path " << dir.Str() << "/t1; proxy_temp_path " << dir.Str() << "/t2;\n"
        << " fastcgi_temp_path " << dir.Str() << "/t3; uwsgi_temp_path " << dir.Str() << "/t4; scgi_temp_path "
        << dir.Str() << "/t5;\n"
        << " server { listen 127.0.0.1:" << port << "; root " << (dir / "www").string() << ";\n"
        << "  gzip on; gzip_types text/plain; gzip_min_length 10;\n"
        << "  add_header X-Served nginx;\n"
        << "  location = /first { add_header X-First yes; return 302 /second; }\n"
        << "  location = /second { add_header X-Second yes; return 301 /page.txt; }\n"
        << "  location = /gone { return 404; }\n"
        << " }\n}\n";
    const std::string start = "nginx -c " + (dir / "nginx.conf").string() + " -e " + (dir / "error.log").string() +
                              " > /dev/null 2>&1 & echo $!";
    std::string pidText;
    ASSERT_EQ(TestUtil::RunCommand(start, &pidText), 0);
    const int pid = std::atoi(pidText.c_str());
    struct Stop
    {
        int pid;
        ~Stop()
        {
            if (pid > 0)
                TestUtil::RunCommand("kill " + std::to_string(pid) + " 2>/dev/null; sleep 0.2; kill -9 " + std::to_string(pid) + " 2>/dev/null; true");
        }
    } stop{pid};
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Wait until it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TestUtil::RunCommand("curl -s -o /dev/null " + base + "/page.txt") != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    for (const char* path : {"/first", "/page.txt", "/gone"})
    {
        URLRequest request = Make(URL_METHOD_GET, base + path);
        request.AddHeader("X-Ask", "1");
        std::shared_ptr<URLResponse> ours = Run(request);
        std::string trace;
        TestUtil::RunCommand("curl -sv --compressed -L -o /dev/null " + base + path + " 2>&1", &trace);
        // curl's last reply: the lines after the last "< HTTP/".
        std::istringstream lines(trace);
        std::string line;
        int status = 0;
        std::map<std::string, std::string> fields;
        while (std::getline(lines, line))
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("< HTTP/", 0) == 0)
            {
                fields.clear();
                status = std::atoi(line.substr(line.find(' ', 2) + 1).c_str());
            }
            else if (line.rfind("< ", 0) == 0 && line.find(':') != std::string::npos)
            {
                const size_t colon = line.find(':');
                fields[line.substr(2, colon - 2)] = line.substr(colon + 2);
            }
        }
        EXPECT_EQ(ours->GetStatusCode(), status) << path;
        fields.erase("Date");
        std::map<std::string, std::string> mine = ours->GetHeaders();
        mine.erase("Date");
        EXPECT_EQ(mine, fields) << path;
        if (std::string(path) != "/gone")
        {
            EXPECT_TRUE(ours->HasSucceeded()) << path;
            EXPECT_EQ(Body(*ours), page) << path;
            EXPECT_EQ(ours->GetHeaders().count("X-First"), 0u);
            EXPECT_EQ(mine.at("Content-Encoding"), "gzip");
        }
        else
            EXPECT_TRUE(ours->HasFailed());
    }
}

// A reply dripped one byte at a time never passes the inactivity limit; the whole-transfer limit
// ends it: the request's own, else the queue's default. The message names the address, the limit
// and the bytes that came.
TEST_F(URLRequestQueueTest, DrippedRepliesEndAtTheWholeTransferLimit)
{
    const Json::Value drip = DripRoute(0.1);
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({drip})));
    URLConnectionOptions options;
    options.inactivityTimeout = 20;
    options.requestTimeout = 2;
    URLRequestQueue::GetInstance()->Start(2, options);
    for (int own : {0, 1})
    {
        URLRequest request = Make(URL_METHOD_GET, service.Url() + "/drip");
        if (own)
            request.SetTimeoutSeconds(1);
        TestUtil::LogCapture log;
        // Waits far longer than either limit: the transfer's end is what is checked.
        std::shared_ptr<URLResponse> response = URLRequestQueue::GetInstance()->Submit(request);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!response->IsFinished() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(response->IsFinished()) << own;
        EXPECT_TRUE(response->HasFailed());
        const std::string error = response->GetError();
        const std::string expected = "no complete reply from " + service.Url() + "/drip within " +
                                     std::to_string(own ? 1 : 2) + " s (";
        EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
        // Some bytes came, far fewer than the body.
        const size_t received = size_t(std::atoll(error.c_str() + expected.size()));
        EXPECT_GT(received, 0u) << error;
        EXPECT_LT(received, 100u) << error;
        EXPECT_EQ(Body(*response).size(), received);
        EXPECT_TRUE(log.Contains(expected)) << log.Text();
    }
}

// Two dripped replies used to hold both workers while their waiters had given up. Now a waiter
// that gives up cancels its request, the workers are freed and the next request is answered; a
// queued request that is cancelled fails at once, its handler called once.
TEST_F(URLRequestQueueTest, GivingUpCancelsAndFreesTheWorkers)
{
    const Json::Value drip = DripRoute(0.1);
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({drip, Route("GET", "/ok", 200, "fine")})));
    URLConnectionOptions options;
    options.inactivityTimeout = 20;
    options.requestTimeout = 3600; // only the waiters' giving up can end the drips
    URLRequestQueue::GetInstance()->Start(2, options);
    std::vector<std::thread> waiters;
    std::vector<std::shared_ptr<URLResponse>> dripped(2);
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&, i] {
            URLRequest request = Make(URL_METHOD_GET, service.Url() + "/drip");
            request.SetTimeoutSeconds(3600);
            dripped[size_t(i)] = URLRequestQueue::SubmitAndWait(request, 2);
        });
    for (std::thread& waiter : waiters)
        waiter.join();
    for (const auto& response : dripped)
        EXPECT_FALSE(response->HasSucceeded());
    // Both workers are free again: the next request is answered (well within its wait).
    std::shared_ptr<URLResponse> next = URLRequestQueue::SubmitAndWait(Make(URL_METHOD_GET, service.Url() + "/ok"), 30);
    EXPECT_TRUE(next->HasSucceeded()) << next->GetError();
    EXPECT_EQ(Body(*next), "fine");
    for (const auto& response : dripped)
    {
        // A cancelled transfer stops at its next callback.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!response->IsFinished() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(response->IsFinished());
        EXPECT_EQ(response->GetError(), "cancelled");
    }

    // One worker held by a drip; a request queued behind it is cancelled while it waits, and the
    // running one next.
    URLRequestQueue::GetInstance()->Start(1, options);
    std::shared_ptr<URLResponse> running = URLRequestQueue::GetInstance()->Submit(Make(URL_METHOD_GET, service.Url() + "/drip"));
    std::atomic<int> calls{0};
    URLRequest queued = Make(URL_METHOD_GET, service.Url() + "/ok");
    queued.SetOnFinished([&calls](std::shared_ptr<URLResponse> r) {
        ++calls;
        EXPECT_TRUE(r->HasFailed());
    });
    std::shared_ptr<URLResponse> waiting = URLRequestQueue::GetInstance()->Submit(queued);
    EXPECT_TRUE(URLRequestQueue::GetInstance()->Cancel(waiting));
    EXPECT_TRUE(waiting->IsFinished());
    EXPECT_EQ(waiting->GetError(), "cancelled");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(queued.GetState(), URL_STATE_FAILED);
    EXPECT_FALSE(URLRequestQueue::GetInstance()->Cancel(waiting)) << "it has finished";
    EXPECT_TRUE(URLRequestQueue::GetInstance()->Cancel(running));
    std::shared_ptr<URLResponse> after = URLRequestQueue::SubmitAndWait(Make(URL_METHOD_GET, service.Url() + "/ok"), 30);
    EXPECT_TRUE(after->HasSucceeded()) << after->GetError();
    EXPECT_TRUE(running->IsFinished()) << "the one worker ran the next request after it";
    EXPECT_EQ(running->GetError(), "cancelled");
    EXPECT_EQ(calls.load(), 1);
    // Only /ok and the drips reached the service: the cancelled queued request never ran.
    size_t oks = 0;
    for (const OnlineTest::Received& r : service.Requests())
        oks += r.path == "/ok";
    EXPECT_EQ(oks, 2u);
}

// A reply cut off before its announced length says which address and how many bytes of how many
// came, as curl's own count of the bytes remaining agrees; the one-call HTTP client says the same.
TEST_F(URLRequestQueueTest, CutOffRepliesSayHowMuchCame)
{
    Json::Value cut = Route("GET", "/cut", 200, std::string(10, 'x'));
    cut["declaredLength"] = 100;
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({cut})));
    std::shared_ptr<URLResponse> response = Run(Make(URL_METHOD_GET, service.Url() + "/cut"));
    EXPECT_TRUE(response->HasFailed());
    EXPECT_EQ(response->GetError(), "the reply from " + service.Url() + "/cut ended after 10 of 100 bytes");
    std::string curl;
    TestUtil::RunCommand("curl -s -S -o /dev/null " + service.Url() + "/cut 2>&1", &curl);
    EXPECT_NE(curl.find("with 90 bytes remaining to read"), std::string::npos) << curl;

    CurlHttp::Result direct = CurlHttp::Get(service.Url() + "/cut", {}, CurlHttp::Settings());
    EXPECT_FALSE(direct.completed);
    EXPECT_EQ(direct.error, "CURLE_PARTIAL_FILE: the reply ended after 10 of 100 bytes");
}

// Two replies that drip hold both workers for as long as their limits allow; an ordinary
// request submitted behind them is served by a spare worker well before either drip ends, and
// so is one submitted while the spare runs. The drips still end by their own limit.
TEST_F(URLRequestQueueTest, SlowTransfersDoNotStarveTheQueue)
{
    const Json::Value drip = DripRoute(0.2);
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes({drip, Route("GET", "/ok", 200, "fine")})));
    std::vector<std::shared_ptr<URLResponse>> dripped;
    for (int i = 0; i < 2; ++i)
    {
        URLRequest request = Make(URL_METHOD_GET, service.Url() + "/drip");
        request.SetTimeoutSeconds(8);
        dripped.push_back(URLRequestQueue::GetInstance()->Submit(request));
    }
    // Both drips are running (the service has seen both) before the ordinary request comes.
    const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.Requests().size() < 2 && std::chrono::steady_clock::now() < seen)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(service.Requests().size(), 2u);
    for (int round = 0; round < 2; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<URLResponse> ok = URLRequestQueue::SubmitAndWait(Make(URL_METHOD_GET, service.Url() + "/ok"), 10);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(ok->HasSucceeded()) << round << ": " << ok->GetError();
        EXPECT_EQ(Body(*ok), "fine");
        EXPECT_LT(took, 3.0) << round;
    }
    for (const auto& response : dripped)
        EXPECT_FALSE(response->IsFinished()) << "the drips still run";
    for (const auto& response : dripped)
    {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!response->IsFinished() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(response->IsFinished());
        EXPECT_EQ(response->GetError().rfind("no complete reply from " + service.Url() + "/drip within 8 s", 0), 0u)
            << response->GetError();
    }
}
