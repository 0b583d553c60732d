#pragma once
// Sending mail: into a folder as JSON files (tests and local runs), or through SMTP.

#include <memory>
#include <string>

namespace cloud {

struct Config;

struct Mail {
    std::string to;
    std::string subject;
    std::string text;
    std::string kind; // what the mail is for, e.g. "password-reset"
    std::string code; // the code it carries, if any
};

class Mailer {
  public:
    virtual ~Mailer() = default;
    // Throws with a sentence when the mail couldn't be handed on.
    virtual void send(const Mail& mail) = 0;
};

// None when the configuration names no way to send mail.
std::unique_ptr<Mailer> make_mailer(const Config& config);

} // namespace cloud
