// The shapes of a command call: what the page sent and what it gets back.
#pragma once

#include "fw/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace fw {

using json = nlohmann::ordered_json; // keys go out in the order records set them
using Bytes = std::vector<std::uint8_t>;

// A request or answer body: a JSON value or raw bytes, never base64.
using Body = std::variant<json, Bytes>;

struct Request {
    std::string command{}; // "name" or "plugin:NAME|cmd"
    std::string webview{}; // label of the calling webview
    std::string origin{};  // origin the call came from
    Body body = json::object();
    std::map<std::string, std::string> headers{}; // lower-cased names
    // The scope values the grants give this call: {"command": [...], "plugin": [...]}, each a
    // list of allowed values; null when the command has none.
    json scope{};

    const json& args() const; // the JSON body, or null for a raw body
    const Bytes* bytes() const { return std::get_if<Bytes>(&body); }
};

using Reply = Result<Body>;

// Answers a request exactly once, from any thread.
class Responder {
  public:
    using Fn = std::function<void(Reply)>;
    explicit Responder(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}
    void operator()(Reply reply) const;

  private:
    struct State {
        explicit State(Fn f) : fn(std::move(f)) {}
        Fn fn;
        std::once_flag once;
    };
    std::shared_ptr<State> state_;
};

// Reads a required argument, with the failure text a page sees for a missing or mistyped one.
template <typename T> Result<T> arg(const Request& req, const char* key) {
    const json& args = req.args();
    if (!args.is_object() || !args.contains(key))
        return fail(std::string("invalid args `") + key + "` for command `" + req.command +
                    "`: command " + req.command + " missing required key " + key);
    try {
        return args.at(key).get<T>();
    } catch (const std::exception& e) {
        return fail(std::string("invalid args `") + key + "` for command `" + req.command +
                    "`: " + e.what());
    }
}

} // namespace fw
