/*
 * Hands a finished mail on in one of two ways, picked from the configuration by make_mailer: as a
 * JSON file in a folder, or as a plain-text message over SMTP through libcurl. Both mailers do the
 * work on the calling thread and report failure by throwing. They hold only settings fixed at
 * construction, so each send starts afresh.
 */
#include "mail.hpp"

#include "config.hpp"
#include "crypto.hpp"

#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace cloud {
namespace {

class OutboxMailer final : public Mailer {
  public:
    explicit OutboxMailer(std::string folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    void send(const Mail& mail) override {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        // The time comes first so that names sort roughly by age; the eight random characters keep
        // apart two mails sent in the same millisecond.
        std::string name = std::to_string(ms) + "-" + crypto::random_id().substr(0, 8) + ".json";
        // Written under a ".part" name and renamed when complete, so a reader that takes only
        // names ending in ".json" never meets half a mail.
        std::string part = folder_ + "/" + name + ".part";
        {
            std::ofstream out(part);
            out << nlohmann::json{{"to", mail.to},
                                  {"subject", mail.subject},
                                  {"text", mail.text},
                                  {"kind", mail.kind},
                                  {"code", mail.code}}
                       .dump(2);
            // Flushing here brings out a failed write, such as a full disk, before the rename; the
            // stream's destructor would swallow it.
            if (!out.flush())
                throw std::runtime_error("Couldn't write the mail into the outbox.");
        }
        std::filesystem::rename(part, folder_ + "/" + name);
    }

  private:
    std::string folder_;
};

// The whole message and how much of it libcurl has taken. `at` never passes the size, so the
// subtraction in read_upload can't wrap.
struct Upload {
    std::string data;
    std::size_t at = 0;
};

// libcurl calls this until it returns 0, which ends the message. With 100 bytes to send and room
// for 64, the calls return 64, 36 and 0.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    std::size_t n = std::min(size * count, upload->data.size() - upload->at);
    std::memcpy(buffer, upload->data.data() + upload->at, n);
    upload->at += n;
    return n;
}

class SmtpMailer final : public Mailer {
  public:
    explicit SmtpMailer(const Config& c)
        : url_(c.smtp_url), from_(c.smtp_from), user_(c.smtp_user), password_(c.smtp_password) {}
    void send(const Mail& mail) override {
        // Header values come from the service and from addresses it accepted; line breaks would
        // start new headers, so they never pass.
        for (const std::string* field : {&mail.to, &mail.subject})
            if (field->find_first_of("\r\n") != std::string::npos)
                throw std::runtime_error("A mail header held a line break.");
        Upload upload;
        upload.data = "From: " + from_ + "\r\nTo: " + mail.to + "\r\nSubject: " + mail.subject +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + mail.text + "\r\n";
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
        // libcurl keeps a pointer to this list instead of copying it, so the list is freed only
        // after the transfer.
        curl_slist* recipients = curl_slist_append(nullptr, mail.to.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from_.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients);
        if (!user_.empty()) {
            curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user_.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password_.c_str());
        }
        curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
        CURLcode rc = curl_easy_perform(curl.get());
        curl_slist_free_all(recipients);
        if (rc != CURLE_OK)
            throw std::runtime_error(std::string("Couldn't send mail: ") + curl_easy_strerror(rc));
    }

  private:
    std::string url_, from_, user_, password_;
};

} // namespace

// The outbox wins when both ways are configured, so such a run sends nothing over SMTP. Callers
// must check for null before sending.
std::unique_ptr<Mailer> make_mailer(const Config& config) {
    if (!config.mail_outbox.empty())
        return std::make_unique<OutboxMailer>(config.mail_outbox);
    if (!config.smtp_url.empty())
        return std::make_unique<SmtpMailer>(config);
    return nullptr;
}

} // namespace cloud
