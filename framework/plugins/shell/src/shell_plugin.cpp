/*
 * Gives pages the shell commands on top of one Children object that the command handlers and the
 * exit hook share. `spawn` and `execute` both build their launch in `spawn_spec`, which checks the
 * scope and the options, and differ in the sink they attach: ChannelSink sends lines while the
 * child runs, CollectSink keeps the output and answers the call at the end. The sinks run on the
 * child's reader thread. `kill` and `stdin_write` reach a running child by its pid.
 */
#include "children.hpp"
#include "fw/app.hpp"
#include "fw/channel.hpp"
#include "fw/plugins/shell.hpp"
#include "text.hpp"

#include <charconv>

namespace fw::plugins::shell {
namespace {

// Both keys are present in every result, with null for the one that doesn't apply: an exit with 0
// gives {"code": 0, "signal": null}.
json status_json(const ExitStatus& s) {
    return json{{"code", s.code ? json(*s.code) : json(nullptr)},
                {"signal", s.signal ? json(*s.signal) : json(nullptr)}};
}

// Reads program, args and options, and checks the program against the call's scope.
Result<SpawnSpec> spawn_spec(const Request& req) {
    auto program = arg<std::string>(req, "program");
    if (!program)
        return program.error();
    const json& a = req.args();
    SpawnSpec spec;
    // Missing, null and empty argument lists are the same, and the scope check below treats each
    // as a call without arguments.
    if (a.contains("args") && !a["args"].is_null()) {
        auto args = arg<std::vector<std::string>>(req, "args");
        if (!args)
            return args.error();
        spec.args = std::move(*args);
    }
    auto file = admitted_program(req.scope, *program, !spec.args.empty(), executable_dir());
    if (!file)
        return file.error();
    // The path to run is the one the scope check built, not the text the page sent.
    spec.program = std::move(*file);

    // Options that are not an object, null included, are ignored; a wrong type inside the object
    // is refused.
    if (a.contains("options") && a["options"].is_object()) {
        const json& o = a["options"];
        if (o.contains("cwd") && !o["cwd"].is_null()) {
            if (!o["cwd"].is_string())
                return fail("options.cwd must be a text");
            spec.cwd = o["cwd"].get<std::string>();
            // With an error code the check doesn't throw, so a folder that can't be examined is
            // refused like a missing one. Checking here lets the page read which folder was wrong;
            // a failed `chdir` in the child would bring back only the system's error text.
            std::error_code ec;
            if (!std::filesystem::is_directory(*spec.cwd, ec))
                return fail("the working folder doesn't exist: " + spec.cwd->string());
        }
        if (o.contains("env") && !o["env"].is_null()) {
            if (!o["env"].is_object())
                return fail("options.env must be an object of texts");
            for (const auto& [key, value] : o["env"].items()) {
                if (!value.is_string())
                    return fail("options.env must be an object of texts");
                // Only the types are checked here; `Children::spawn` refuses names that are empty
                // or hold '='.
                spec.env[key] = value.get<std::string>();
            }
        }
    }
    return spec;
}

// Streams a spawned child's lines to the page's channel.
class ChannelSink : public ChildSink {
  public:
    explicit ChannelSink(Channel channel) : channel_(std::move(channel)) {}

    void output(Stream stream, std::string_view bytes) override {
        // A read can end in the middle of a line, and reads of the two streams may alternate, so
        // each stream has a splitter of its own.
        send(stream, split(stream).feed(bytes));
    }
    // Comes before `terminated`, so what the splitter still gives at end of file reaches the page
    // ahead of the "Terminated" event.
    void closed(Stream stream) override { send(stream, split(stream).finish()); }
    void failed(std::string text) override {
        channel_.send(json{{"event", "Error"}, {"payload", std::move(text)}});
    }
    void terminated(ExitStatus status) override {
        channel_.send(json{{"event", "Terminated"}, {"payload", status_json(status)}});
    }

  private:
    LineSplitter& split(Stream s) { return s == Stream::out ? out_ : err_; }
    void send(Stream stream, std::vector<std::string> lines) {
        const char* event = stream == Stream::out ? "Stdout" : "Stderr";
        for (auto& line : lines)
            channel_.send(json{{"event", event}, {"payload", std::move(line)}});
    }

    Channel channel_;
    LineSplitter out_, err_;
};

// Collects an executed child's whole output and answers the call when it ends.
class CollectSink : public ChildSink {
  public:
    explicit CollectSink(Responder respond) : respond_(std::move(respond)) {}

    void output(Stream stream, std::string_view bytes) override {
        (stream == Stream::out ? out_ : err_).append(bytes);
    }
    void closed(Stream) override {}
    // Only kept here, as the answer has to wait for `terminated`; a later failure replaces an
    // earlier one.
    void failed(std::string text) override { error_ = std::move(text); }
    void terminated(ExitStatus status) override {
        // A failed read means that the output may be incomplete, so the call gets the error even
        // if the child exited with 0.
        if (!error_.empty()) {
            respond_(fail(error_));
            return;
        }
        json result = status_json(status);
        // Done once on the whole output: a read can end between the two bytes of "ü" (C3 BC), and
        // treating each piece alone would see two broken characters.
        result["stdout"] = valid_utf8(out_);
        result["stderr"] = valid_utf8(err_);
        respond_(Body(std::move(result)));
    }

  private:
    Responder respond_;
    std::string out_, err_, error_;
};

Result<int> pid_arg(const Request& req) {
    // A raw body is all data for the child, so the pid has to travel in a header.
    if (req.bytes()) {
        auto it = req.headers.find("pid");
        int pid = 0;
        if (it == req.headers.end())
            return fail("invalid args `pid` for command `" + req.command +
                        "`: expected the pid in the header \"pid\"");
        const auto& v = it->second;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), pid);
        // `from_chars` stops at the first character that isn't part of the number: "12a" parses as
        // 12 but leaves "a", so it is refused, as are an empty text and a number too large for an
        // int.
        if (ec != std::errc() || end != v.data() + v.size())
            return fail("invalid args `pid` for command `" + req.command + "`: " + v);
        return pid;
    }
    return arg<int>(req, "pid");
}

} // namespace

Plugin plugin() {
    auto children = std::make_shared<Children>();
    Plugin p;
    p.name = "shell";

    p.commands["spawn"] =
        Command{RunOn::task, [children](App& app, const Request& req, Responder respond) {
                    auto spec = spawn_spec(req);
                    if (!spec)
                        return respond(spec.error());
                    // Resolved before the child starts, so a call with a bad channel leaves no
                    // process behind.
                    auto channel = Channel::from_arg(app, req, "onEvent");
                    if (!channel)
                        return respond(channel.error());
                    auto pid = children->spawn(*spec, std::make_unique<ChannelSink>(*channel));
                    if (!pid)
                        return respond(pid.error());
                    // The reader is already running, so the first events can reach the channel
                    // before the page has this pid.
                    respond(Body(json(*pid)));
                }};

    p.commands["execute"] = Command{
        RunOn::task, [children](App&, const Request& req, Responder respond) {
            auto spec = spawn_spec(req);
            if (!spec)
                return respond(spec.error());
            // The answer comes from the child's reader once it has ended.
            if (auto pid = children->spawn(*spec, std::make_unique<CollectSink>(respond)); !pid)
                respond(pid.error());
        }};

    p.commands["kill"] = Command::sync(RunOn::task, [children](App&, const Request& req) -> Reply {
        auto pid = arg<int>(req, "pid");
        if (!pid)
            return pid.error();
        // Success means that the kill signal was sent. The end itself shows up later, through the
        // sink the child was started with.
        if (auto r = children->kill(*pid); !r)
            return r.error();
        return Body(json(nullptr));
    });

    // Writing may wait for the child to read, so it runs where waiting is allowed.
    p.commands["stdin_write"] =
        Command::sync(RunOn::blocking, [children](App&, const Request& req) -> Reply {
            auto pid = pid_arg(req);
            if (!pid)
                return pid.error();
            Result<void> written;
            if (const Bytes* bytes = req.bytes()) {
                written = children->write_stdin(*pid, *bytes);
            } else {
                auto buffer = arg<std::string>(req, "buffer");
                if (!buffer)
                    return buffer.error();
                // The text's bytes go out as they are, with no line end added. The span only
                // points into `buffer`, which is enough because `write_stdin` returns after its
                // last write.
                written = children->write_stdin(
                    *pid, std::span(reinterpret_cast<const std::uint8_t*>(buffer->data()),
                                    buffer->size()));
            }
            if (!written)
                return written.error();
            return Body(json(nullptr));
        });

    // Waits for the readers too. An `execute` whose child is killed here gets no result from its
    // sink, because reports are silenced before the joins.
    p.on_exit = [children](App&) { children->shutdown(); };
    return p;
}

} // namespace fw::plugins::shell
