#include "online/urlrequest.h"

#include <json/reader.h>
#include <json/value.h>

Json::Value URLResponse::GetJSON() const
{
    const std::string& type = m_contentType;
    auto startsWith = [&](const char* prefix) { return type.rfind(prefix, 0) == 0; };
    if (!startsWith("application/json") && !startsWith("application/vnd.api+json"))
        return Json::Value();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 256;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    const char* begin = reinterpret_cast<const char*>(m_body.data());
    try
    {
        if (!reader->parse(begin, begin + m_body.size(), &value, &errors))
            return Json::Value();
    }
    catch (const std::exception&)
    {
        return Json::Value();
    }
    return value;
}

void URLResponse::GetData(const uint8_t*& data, size_t& length) const
{
    data = m_body.data();
    length = m_body.size();
}

bool URLRequest::SetMethod(int method)
{
    if (IsSubmitted() || method != GET)
        return false;
    m_method = method;
    return true;
}

bool URLRequest::SetURL(const std::string& url)
{
    if (IsSubmitted())
        return false;
    m_url = url;
    return true;
}

bool URLRequest::AddHeader(const std::string& name, const std::string& value)
{
    if (IsSubmitted() || name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
        return false;
    m_headers.push_back(name + ": " + value);
    return true;
}

bool URLRequest::SetOnFinished(Callback callback)
{
    if (IsSubmitted())
        return false;
    m_onFinished = std::move(callback);
    return true;
}
