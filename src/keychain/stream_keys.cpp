#include "keychain/stream_keys.hpp"

#include "fw/app.hpp"
#include "immortal.hpp"
#include "keychain/secret_service.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace velmora::keychain {
namespace {

// What is known of each (service, account): its text, or that it is absent. Every keychain
// operation holds the lock from start to end, so the cache always agrees with the last one.
struct Known {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> entries;
};

// Never destroyed: a keychain job may still finish while the process ends.
Known& known() {
    static Immortal<Known> k;
    return k.get();
}

fw::Reply reply(const Answer& answer) {
    if (auto* e = std::get_if<KeychainError>(&answer))
        return fw::Error{e->to_json()};
    const auto& value = std::get<std::optional<std::string>>(answer);
    return fw::Body(value ? fw::json(*value) : fw::json(nullptr));
}

fw::Reply reply(const std::optional<KeychainError>& error) {
    if (error)
        return fw::Error{error->to_json()};
    return fw::Body(fw::json(nullptr));
}

// Checks the account, then does the keychain work on the blocking pool and answers from there.
// A job that throws answers kind "failed" with what it threw.
template <typename Job>
void run(fw::App& app, std::string account, fw::Responder respond, Job job) {
    if (!acceptable_account(account)) {
        respond(reply(std::optional(rejected_account())));
        return;
    }
    app.runtime().spawn_blocking([respond, job = std::move(job)]() mutable {
        try {
            respond(reply(job()));
        } catch (const std::exception& e) {
            respond(reply(std::optional(KeychainError{Kind::failed, e.what()})));
        } catch (...) {
            respond(reply(std::optional(KeychainError{Kind::failed, "the keychain job failed"})));
        }
    });
}

enum class Op { get, set, remove };

// One command: its service, where its account comes from, and what it does.
fw::Command keychain_command(bool stream_key, Op op) {
    fw::Command c;
    c.run_on = fw::RunOn::task;
    c.handler = [stream_key, op](fw::App& app, const fw::Request& req, fw::Responder respond) {
        const std::string& identifier = app.info().identifier;
        std::string service =
            stream_key ? stream_key_service(identifier) : session_service(identifier);
        std::string account = "token";
        if (stream_key) {
            auto id = fw::arg<std::string>(req, "id");
            if (!id)
                return respond(id.error());
            account = std::move(*id);
        }
        std::optional<std::string> text;
        if (op == Op::set) {
            auto t = fw::arg<std::string>(req, stream_key ? "key" : "token");
            if (!t)
                return respond(t.error());
            text = std::move(*t);
        }
        if (op == Op::get)
            return run(app, account, respond, [service, account] { return get(service, account); });
        run(app, account, respond,
            [service, account, text = std::move(text)] { return put(service, account, text); });
    };
    return c;
}

} // namespace

std::string stream_key_service(const std::string& identifier) {
    return identifier + ".stream-key";
}

std::string session_service(const std::string& identifier) {
    return identifier + ".session";
}

Answer get(const std::string& service, const std::string& account) {
    auto& k = known();
    std::lock_guard lock(k.mutex);
    const auto key = std::pair(service, account);
    if (auto it = k.entries.find(key); it != k.entries.end())
        return it->second;
    Lookup found = read_secret(service, account);
    if (auto* e = std::get_if<LayerError>(&found))
        return describe(*e);
    auto value = std::get<std::optional<std::string>>(std::move(found));
    k.entries[key] = value;
    return value;
}

std::optional<KeychainError> put(const std::string& service, const std::string& account,
                                 const std::optional<std::string>& text) {
    auto& k = known();
    std::lock_guard lock(k.mutex);
    const auto key = std::pair(service, account);
    if (auto e = write_secret(service, account, text)) {
        k.entries.erase(key);
        return describe(*e);
    }
    k.entries[key] = text;
    return std::nullopt;
}

fw::Commands commands() {
    fw::Commands c;
    c["stream_key_get"] = keychain_command(true, Op::get);
    c["stream_key_set"] = keychain_command(true, Op::set);
    c["stream_key_delete"] = keychain_command(true, Op::remove);
    c["session_token_get"] = keychain_command(false, Op::get);
    c["session_token_set"] = keychain_command(false, Op::set);
    c["session_token_delete"] = keychain_command(false, Op::remove);
    return c;
}

} // namespace velmora::keychain
