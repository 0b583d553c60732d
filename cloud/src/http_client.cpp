/*
 * Sends single HTTP requests through libcurl and hands back the status and body. Each public call
 * prepares its own handle and header list, and a shared step then sets the remaining options, runs
 * the transfer and reads the status. A handle lives for one call, so no option or connection
 * carries over to the next request.
 */
#include "http_client.hpp"

#include "http/api.hpp"

#include <curl/curl.h>
#include <memory>
#include <stdexcept>

namespace cloud {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Takes over the header list and frees it before the result is checked, so the throwing path
// releases it too. Only a failed transfer throws; a 404 or 500 comes back as an ordinary answer
// for the caller to judge.
ClientAnswer perform(CURL* curl, const std::string& url, curl_slist* headers) {
    ClientAnswer answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("The sign-in provider didn't answer: ") +
                                 curl_easy_strerror(rc));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

} // namespace

ClientAnswer post_form(const std::string& url, const std::map<std::string, std::string>& fields) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    for (const auto& [key, value] : fields)
        body += (body.empty() ? "" : "&") + url_encode(key) + "=" + url_encode(value);
    // libcurl keeps this pointer without copying the text, so body must stay alive and unchanged
    // until perform returns. Setting it also turns the request into a POST.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    return perform(curl.get(), url, headers);
}

ClientAnswer get_with_bearer(const std::string& url, const std::string& token) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    return perform(curl.get(), url, headers);
}

} // namespace cloud
