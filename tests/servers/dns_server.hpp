// A loopback DNS server that answers TXT questions from a table the test fills, and NXDOMAIN for
// every other name. Just enough of RFC 1035 for the service's domain checks.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_servers {

// Answers on a thread of its own, started by the constructor and joined by the destructor. The
// test's thread fills the table under the mutex, also while the server runs, and each question
// looks its name up there, so a change applies from the next lookup.
class DnsServer {
  public:
    DnsServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        // The port was left zero for `bind`, so the kernel picked one and `getsockname` filled it
        // in.
        port_ = ntohs(a.sin_port);
        // Started last, since `serve` uses the socket at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~DnsServer() {
        // The loop sees the flag within about one 50 ms poll; the socket is closed after the join
        // because `serve` still uses it until then.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    DnsServer(const DnsServer&) = delete;
    DnsServer& operator=(const DnsServer&) = delete;

    // The TXT records `name` answers with (replacing any before).
    void set_txt(const std::string& name, std::vector<std::string> texts) {
        std::lock_guard lock(mutex_);
        records_[lower(name)] = std::move(texts);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int questions() const { return questions_; }

  private:
    static std::string lower(std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 12)
                continue;
            ++questions_;
            // The question's name, label by label.
            std::string name;
            std::size_t at = 12;
            while (at < static_cast<std::size_t>(n) && q[at] != 0) {
                std::size_t len = q[at++];
                if (!name.empty())
                    name += '.';
                name.append(reinterpret_cast<char*>(q + at), len);
                at += len;
            }
            // For `a.example` the labels take bytes 12 to 21, the zero sits at 22 and the question
            // ends at 27.
            std::size_t question_end = at + 5; // the zero label, type and class
            if (question_end > static_cast<std::size_t>(n))
                continue;
            std::vector<std::string> texts;
            bool known = false;
            {
                std::lock_guard lock(mutex_);
                if (auto it = records_.find(lower(name)); it != records_.end()) {
                    // A name set with an empty list counts as known: its reply has no answers but
                    // isn't NXDOMAIN.
                    known = true;
                    texts = it->second;
                }
            }
            // Copying the header and question returns the query's id unchanged and leaves out
            // whatever followed the question.
            std::vector<unsigned char> r(q, q + question_end);
            r[2] = 0x81;                   // an answer, recursion desired
            r[3] = known ? 0x80 : 0x83;    // recursion available; NXDOMAIN for unknown names
            r[4] = 0, r[5] = 1;            // one question
            r[6] = 0, r[7] = static_cast<unsigned char>(texts.size());
            r[8] = r[9] = r[10] = r[11] = 0;
            for (const auto& text : texts) {
                // 0xC0 0x0C points back to offset 12, the question's name; then come type TXT,
                // class IN and a lifetime of 60 seconds.
                unsigned char head[] = {0xC0, 0x0C, 0, 16, 0, 1, 0, 0, 0, 60};
                r.insert(r.end(), head, head + sizeof head);
                std::vector<unsigned char> data;
                // A length byte can say at most 255, so longer texts are split: 300 bytes become
                // pieces of 255 and 45, and `data` holds 302 bytes, a length written below as 0x01
                // 0x2E. The `i == 0` test gives an empty text its one zero-length piece.
                for (std::size_t i = 0; i < text.size() || i == 0; i += 255) {
                    std::string piece = text.substr(i, 255);
                    data.push_back(static_cast<unsigned char>(piece.size()));
                    data.insert(data.end(), piece.begin(), piece.end());
                }
                r.push_back(static_cast<unsigned char>(data.size() >> 8));
                r.push_back(static_cast<unsigned char>(data.size() & 0xFF));
                r.insert(r.end(), data.begin(), data.end());
            }
            ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> records_;
    std::thread thread_;
};

} // namespace test_servers
