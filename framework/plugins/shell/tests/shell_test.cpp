/*
 * Runs the shell plugin's commands against real child processes and checks the replies and the
 * events that come back. The fixture builds a new app on a fake backend for each test. A command
 * goes in through app->handle and its reply comes out of a promise, while a run's events are
 * parsed from the scripts the backend has recorded and filed by channel id. The plugin's children
 * are ffmpeg or a shell, reached through links beside the test executable. spawn has to come
 * before run_to_end, since it picks the channel that is read.
 */
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/plugins/shell.hpp"
#include "fw/unique_fd.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace fw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const json ffmpeg_scope = {
    {"command", json::array({{{"args", true}, {"name", "bin/velmora-ffmpeg"}, {"sidecar", true}}})},
    {"plugin", json::array()}};
// A second sidecar, only in these tests and only while they run, for children whose behaviour
// ffmpeg can't show.
const std::string sh_name = "fw-shell-test-sh-" + std::to_string(getpid());
// The name the commands are called with. The link itself is made without the bin/ part, straight
// beside the executable.
const std::string sh = "bin/" + sh_name;
const json sh_scope = {
    {"command", json::array({{{"args", true}, {"name", sh}, {"sidecar", true}}})}};

// The sidecars live beside the running executable, as the program's own does.
void place_sidecar(const std::string& name, const fs::path& target) {
    auto link = fw::plugins::shell::executable_dir() / name;
    std::error_code ec;
    // exists follows the link, so one whose target is gone counts as absent; creating it again
    // then fails quietly into ec, and the assertion below reports it.
    if (!fs::exists(link, ec))
        fs::create_symlink(target, link, ec); // another test process may have made it meanwhile
    ASSERT_TRUE(fs::exists(link)) << link;
}

// A process's state letter from /proc, or 0 when it is gone. Read with the system's calls: a
// process reaped between the open and the read fails the read (ESRCH), which a stream would throw.
char proc_state(int pid) {
    const fw::UniqueFd in(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(),
                                 O_RDONLY | O_CLOEXEC));
    if (!in)
        return 0;
    char buffer[1024];
    const auto got = ::read(in.get(), buffer, sizeof buffer);
    if (got <= 0)
        return 0;
    const std::string stat(buffer, static_cast<std::size_t>(got));
    // The state letter follows the command name, which stands in parentheses and may hold a ) of
    // its own, so the last one is searched for. In "42 (sh) S 1" it is at index 6 and the letter
    // at index 8.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Tries the condition about every 5 ms for up to 20 s, and once more after that, so that one met
// during the last sleep still counts. The condition may run many times and has to bear it.
bool eventually(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(5ms))
        if (done())
            return true;
    return done();
}

class Shell : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!fs::exists("/usr/bin/ffmpeg"))
            GTEST_FAIL() << "ffmpeg is needed: apt-get install ffmpeg";
        place_sidecar("velmora-ffmpeg", "/usr/bin/ffmpeg");
        place_sidecar(sh_name, "/bin/sh");
    }
    // Only the link named after this process is removed. The ffmpeg link has a name that other
    // test processes share and may still be using.
    static void TearDownTestSuite() { fs::remove(fw::plugins::shell::executable_dir() / sh_name); }

    Shell() {
        AppBuilder b;
        b.info({.name = "Test", .version = "1", .identifier = "org.example.shell"});
        b.plugin(fw::plugins::shell::plugin());
        app = b.build(backend, AppPaths{});
        // An EXPECT, because gtest's ASSERT macros return from the function and can't be used in a
        // constructor.
        EXPECT_TRUE(app->run_setups().ok());
        // The same label as in the requests below and in backend.scripts, where messages() looks
        // for the events.
        app->webview_created("main");
    }
    // Ends children that a test left running, such as a long sleep. The body runs while app and
    // backend still exist, as members are destroyed after it.
    ~Shell() override { app->run_exit_hooks(); }

    // Sends one command and waits for its reply. The promise lives in this stack frame and is
    // captured by reference, which works because the function returns only after the reply has
    // been set. A null scope stands for a call that has none.
    Reply call(const std::string& command, Body body, const json& scope = nullptr) {
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        app->handle(Request{.command = "plugin:shell|" + command,
                            .webview = "main",
                            .origin = "app://localhost",
                            .body = std::move(body),
                            .scope = scope},
                    Responder([&](Reply r) { promise.set_value(std::move(r)); }));
        // The wait is cut into steps of 1 ms so that this thread can go on draining the backend
        // until the reply is there.
        while (answer.wait_for(1ms) != std::future_status::ready)
            backend.drain();
        return answer.get();
    }

    // A failed reply is recorded as a test failure and becomes null json, so the caller goes on;
    // spawn then answers -1, which the tests check with pid > 0.
    json answer(const Reply& r) {
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? std::get<json>(r.value()) : json();
    }

    // Spawns a sidecar with a fresh channel; answers its pid.
    int spawn(const std::string& program, std::vector<std::string> args, const json& scope,
              json options = json::object()) {
        // A new id for each run keeps late events of an earlier child out of this one's messages.
        channel = next_channel++;
        json a = answer(call("spawn",
                             json{{"program", program},
                                  {"args", args},
                                  {"options", options},
                                  {"onEvent", {{"$channel", channel}}}},
                             scope));
        return a.is_number_integer() ? a.get<int>() : -1;
    }

    // Every message that reached the current channel so far.
    std::vector<json> messages() {
        backend.drain();
        std::lock_guard lock(backend.mutex);
        auto& scripts = backend.scripts["main"];
        // seen is kept between calls and points at the first script not yet parsed, so no event is
        // taken in twice.
        for (; seen < scripts.size(); ++seen) {
            const std::string& s = scripts[seen];
            // A script is a function call around a json array: from f([1]) the part [1] is parsed.
            // Looking for the closing parenthesis from the end keeps one inside a payload from
            // cutting the text short.
            auto open = s.find('('), close = s.rfind(')');
            // Events are filed under their own channel even when it isn't the current one, because
            // seen has moved on and they won't be parsed again.
            for (auto& m : json::parse(s.substr(open + 1, close - open - 1)))
                if (m["t"] == "c")
                    received[m["id"].get<int>()].push_back(m["m"]);
        }
        return received[channel];
    }

    // Waits for Terminated and answers every message of the run.
    std::vector<json> run_to_end() {
        // messages() gives everything since the spawn, so the result also holds events that a test
        // has looked at before.
        std::vector<json> all;
        EXPECT_TRUE(eventually([&] {
            all = messages();
            return !all.empty() && all.back()["event"] == "Terminated";
        })) << "no Terminated";
        return all;
    }

    // Payloads of one kind of event, in order of arrival. They are converted to strings, which
    // suits Stdout and Stderr; a Terminated payload is an object and would throw, so a test may
    // ask for that kind only to see that there is none.
    static std::vector<std::string> lines(const std::vector<json>& msgs, const char* event) {
        std::vector<std::string> v;
        for (const auto& m : msgs)
            if (m["event"] == event)
                v.push_back(m["payload"]);
        return v;
    }

    // Declared before app, which is built on it, so that it is destroyed after app.
    FakeBackend backend;
    std::unique_ptr<App> app;
    int channel = 0, next_channel = 1;
    std::size_t seen = 0;
    std::map<int, std::vector<json>> received;
};

TEST_F(Shell, SidecarStreamsFfmpegVersionLinesInOrderThenTerminated) {
    int pid = spawn("bin/velmora-ffmpeg", {"-version"}, ffmpeg_scope);
    ASSERT_GT(pid, 0);
    auto msgs = run_to_end();
    auto out = lines(msgs, "Stdout");
    ASSERT_GE(out.size(), 3u);
    EXPECT_TRUE(out[0].starts_with("ffmpeg version")) << out[0];
    EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                            [](auto& l) { return l.starts_with("configuration:"); }));
    // With -version ffmpeg writes to its standard output alone, so a single Stderr event fails the
    // test.
    for (const auto& m : msgs)
        ASSERT_TRUE(m["event"] == "Stdout" || m["event"] == "Terminated") << m;
    EXPECT_EQ(msgs.back()["payload"], (json{{"code", 0}, {"signal", nullptr}}));
    EXPECT_EQ(
        std::count_if(msgs.begin(), msgs.end(), [](auto& m) { return m["event"] == "Terminated"; }),
        1);
    // Checked without waiting: when Terminated arrives, the child must already have been reaped. A
    // zombie would still show Z here.
    EXPECT_EQ(proc_state(pid), 0) << "reaped";

    // execute answers the same text whole, each line followed by its line feed.
    json r = answer(call("execute", json{{"program", "bin/velmora-ffmpeg"}, {"args", {"-version"}}},
                         ffmpeg_scope));
    std::string joined;
    // Events carry lines without their separators, so the line feeds are put back. The comparison
    // relies on output that ends in a line feed and holds no CR.
    for (auto& l : out)
        joined += l + "\n";
    EXPECT_EQ(r["stdout"], joined);
    EXPECT_EQ(r["stderr"], "");
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["signal"], nullptr);
}

TEST_F(Shell, FfmpegProgressReportsEndingInCrArriveAsLinesOfTheirOwn) {
    // -re makes ffmpeg go through the 1.6 s tone at its real speed, which leaves time for a
    // progress report before the final one. -nostdin keeps it from reading commands from its
    // input.
    spawn("bin/velmora-ffmpeg",
          {"-nostdin", "-hide_banner", "-re", "-f", "lavfi", "-i", "sine=d=1.6", "-f", "null", "-"},
          ffmpeg_scope);
    auto msgs = run_to_end();
    auto err = lines(msgs, "Stderr");
    auto progress = std::count_if(err.begin(), err.end(), [](const std::string& l) {
        return l.find("time=") != std::string::npos;
    });
    EXPECT_GE(progress, 2) << "at least one report ends in CR, the last one in LF";
    for (const auto& l : err) {
        EXPECT_EQ(l.find('\r'), std::string::npos) << l;
        EXPECT_EQ(l.find('\n'), std::string::npos) << l;
        // One status report per line, never two run together.
        auto first = l.find("size=");
        // Interim reports end in CR alone. Without a cut there, two of them would share a line and
        // size= would show up twice.
        EXPECT_TRUE(first == std::string::npos || l.find("size=", first + 1) == std::string::npos)
            << l;
    }
    EXPECT_EQ(msgs.back()["payload"]["code"], 0);
}

TEST_F(Shell, LinesOfBothStreamsAreSplitAtLfOrCrAndMadeValidText) {
    // The backslashes are doubled so that the shell's printf reads the escapes and not the C++
    // compiler.
    spawn(sh, {"-c", "printf 'a\\rb\\r\\nc\\n\\nd'; printf 'e1\\re2\\n\\377x' >&2; exit 7"},
          sh_scope);
    auto msgs = run_to_end();
    // CR ends a, CR LF together end b, LF ends c, the next LF ends an empty line, and d comes out
    // at the end of the stream. On the other stream \377 is the byte FF, which starts no valid
    // sequence.
    EXPECT_EQ(lines(msgs, "Stdout"), (std::vector<std::string>{"a", "b", "c", "", "d"}));
    EXPECT_EQ(lines(msgs, "Stderr"), (std::vector<std::string>{"e1", "e2", "\xEF\xBF\xBDx"}));
    EXPECT_EQ(msgs.back()["payload"], (json{{"code", 7}, {"signal", nullptr}}));
}

TEST_F(Shell, TerminatedWaitsForHelpersHoldingThePipesButTheChildIsReapedAtOnce) {
    auto flag = fs::temp_directory_path() / ("fw-shell-flag-" + std::to_string(getpid()));
    fs::remove(flag);
    // The helper loops until the flag file exists, so the test decides when the last writer lets
    // go of the pipe. The argument "sh" fills $0 and the path becomes $1.
    int pid = spawn(sh,
                    {"-c",
                     "echo first; (while [ ! -e \"$1\" ]; do sleep 0.02; done; echo late) & "
                     "exit 3",
                     "sh", flag.string()},
                    sh_scope);
    ASSERT_GT(pid, 0);
    // The child has ended while its helper still writes to the same pipe: no zombie meanwhile.
    EXPECT_TRUE(eventually([&] { return proc_state(pid) == 0; })) << "the child stays a zombie";
    auto before = messages();
    EXPECT_EQ(lines(before, "Stdout"), std::vector<std::string>{"first"});
    EXPECT_TRUE(lines(before, "Terminated").empty()) << "Terminated before the pipes closed";
    // Once reaped, the pid is free for the system to use again, so it must stop counting as the
    // plugin's even though Terminated is still to come.
    EXPECT_FALSE(call("kill", json{{"pid", pid}}).ok()) << "an ended child can't be killed";

    // Creating the file lets the helper go on. It may be removed only after the run has ended, or
    // the helper could miss it between two looks.
    std::ofstream(flag).put('x');
    auto msgs = run_to_end();
    fs::remove(flag);
    EXPECT_EQ(lines(msgs, "Stdout"), (std::vector<std::string>{"first", "late"}));
    EXPECT_EQ(msgs.back()["payload"], (json{{"code", 3}, {"signal", nullptr}}));
}

TEST_F(Shell, ProgramsOutsideTheScopeAreRefusedWithTheExactText) {
    // The entry names the right sidecar but has no args key, so it is the arguments that get the
    // call refused.
    const json no_args_scope = {
        {"plugin", json::array({{{"name", "bin/velmora-ffmpeg"}, {"sidecar", true}}})}};
    // Program and arguments match here; only the sidecar flag is false.
    const json not_sidecar = {
        {"command", json::array({{{"args", true}, {"name", "/bin/sh"}, {"sidecar", false}}})}};
    struct Case {
        std::string program;
        std::vector<std::string> args;
        json scope;
    };
    // Names have to match to the letter: a trailing space, a missing bin/ and even the path the
    // link points to are refused.
    const std::vector<Case> cases = {
        {"/bin/sh", {"-c", "echo hi"}, ffmpeg_scope},
        {"sh", {}, ffmpeg_scope},
        {"velmora-ffmpeg", {"-version"}, ffmpeg_scope},
        {"bin/velmora-ffmpeg ", {"-version"}, ffmpeg_scope},
        {"/usr/bin/ffmpeg", {"-version"}, ffmpeg_scope},
        {"bin/velmora-ffmpeg", {"-version"}, nullptr},        // a call without a scope
        {"bin/velmora-ffmpeg", {"-version"}, json::object()}, // a scope without values
        {"bin/velmora-ffmpeg", {"-version"}, no_args_scope},  // arguments not admitted
        {"/bin/sh", {"-c", "echo hi"}, not_sidecar},
        {sh, {}, ffmpeg_scope},
    };
    for (const auto& c : cases) {
        for (const char* command : {"spawn", "execute"}) {
            auto r = call(
                command,
                json{{"program", c.program}, {"args", c.args}, {"onEvent", {{"$channel", 99}}}},
                c.scope);
            ASSERT_FALSE(r.ok()) << command << " " << c.program;
            EXPECT_EQ(r.error().text(),
                      "program not allowed on the configured shell scope: " + c.program);
        }
    }
    EXPECT_TRUE(messages().empty());
    // The plugin-wide list admits as well as the command's own.
    json plugin_wide = {{"command", json::array()}, {"plugin", ffmpeg_scope["command"]}};
    EXPECT_EQ(
        answer(call("execute", json{{"program", "bin/velmora-ffmpeg"}, {"args", {"-version"}}},
                    plugin_wide))["code"],
        0);
    // The scope that refused -version above admits the same program when the call brings no
    // arguments.
    EXPECT_EQ(
        answer(call("execute", json{{"program", "bin/velmora-ffmpeg"}}, no_args_scope))["code"], 1)
        << "without arguments ffmpeg starts, and ends with its usage";
}

TEST_F(Shell, KillEndsOurRunningChildAndItsGroupAndRefusesEveryOtherPid) {
    // A pid this process started itself, not through the plugin: still not the plugin's.
    int go[2];
    // The forked process blocks on this pipe until the test writes a byte, and ends with 42 only
    // if it got one. That status later shows that it lived through the refused kills.
    ASSERT_EQ(::pipe(go), 0);
    pid_t own = fork();
    if (own == 0) {
        char c;
        // _exit leaves without running the exit handlers and destructors copied from the test
        // process.
        _exit(::read(go[0], &c, 1) == 1 ? 42 : 1);
    }
    // To the system's kill, 0 means the caller's whole process group and -1 every process it may
    // signal, so passing these on would hit far more than one child.
    for (int pid : {0, -1, 1, static_cast<int>(getpid()), static_cast<int>(own), 999999999}) {
        auto r = call("kill", json{{"pid", pid}});
        ASSERT_FALSE(r.ok()) << pid;
        EXPECT_EQ(r.error().text(), "no running child process with pid " + std::to_string(pid) +
                                        " was started by this program");
    }
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ::waitpid(own, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "a refused kill touches nothing";
    ::close(go[0]);
    ::close(go[1]);

    // A long-running sidecar: killed, reaped, and then no longer ours to kill.
    int pid = spawn("bin/velmora-ffmpeg",
                    {"-nostdin", "-re", "-f", "lavfi", "-i", "sine=d=120", "-f", "null", "-"},
                    ffmpeg_scope);
    ASSERT_GT(pid, 0);
    EXPECT_NE(proc_state(pid), 0);
    EXPECT_TRUE(call("kill", json{{"pid", pid}}).ok());
    auto msgs = run_to_end();
    // A child ended by a signal has no exit code, so code is null and signal holds the number;
    // after a normal end it is the other way round.
    EXPECT_EQ(msgs.back()["payload"], (json{{"code", nullptr}, {"signal", SIGKILL}}));
    EXPECT_EQ(proc_state(pid), 0) << "killed and reaped, not a zombie";
    auto again = call("kill", json{{"pid", pid}});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "no running child process with pid " + std::to_string(pid) +
                                        " was started by this program");

    // The child's helpers go with it.
    pid = spawn(sh, {"-c", "sleep 300 & echo $!; wait"}, sh_scope);
    int helper = 0;
    ASSERT_TRUE(eventually([&] {
        auto out = lines(messages(), "Stdout");
        if (!out.empty())
            helper = std::stoi(out[0]);
        return helper > 0;
    }));
    EXPECT_TRUE(call("kill", json{{"pid", pid}}).ok());
    // The sleep holds the shell's standard output too, so Terminated can arrive only when both
    // have let go of it.
    run_to_end();
    EXPECT_EQ(proc_state(pid), 0);
    EXPECT_TRUE(eventually([&] {
        char s = proc_state(helper);
        return s == 0 || s == 'Z'; // ended; its new parent reaps it
    })) << "the helper still runs";
}

TEST_F(Shell, StdinTakesJsonTextAndRawBytes) {
    // Each read takes one line, so the two writes must arrive whole and in order to give
    // héllo|bytes.
    int pid = spawn(sh, {"-c", "read a; read b; echo \"$a|$b\""}, sh_scope);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(call("stdin_write", json{{"pid", pid}, {"buffer", "héllo\n"}}).ok());
    Request raw;
    std::string text = "bytes\n";
    Bytes bytes(text.begin(), text.end());
    std::promise<Reply> promise;
    auto done = promise.get_future();
    // Built by hand because call() sets no headers. A body of raw bytes has no field for the pid,
    // so it travels as a header.
    app->handle(Request{.command = "plugin:shell|stdin_write",
                        .webview = "main",
                        .origin = "app://localhost",
                        .body = bytes,
                        .headers = {{"pid", std::to_string(pid)}}},
                Responder([&](Reply r) { promise.set_value(std::move(r)); }));
    EXPECT_TRUE(done.get().ok());
    auto msgs = run_to_end();
    EXPECT_EQ(lines(msgs, "Stdout"), std::vector<std::string>{"héllo|bytes"});
    // The first pid has ended by now, and the second is this test's own process, which the plugin
    // never started.
    EXPECT_FALSE(call("stdin_write", json{{"pid", pid}, {"buffer", "late\n"}}).ok());
    EXPECT_FALSE(call("stdin_write", json{{"pid", getpid()}, {"buffer", "x"}}).ok());

    // A child that closed its input: the write fails, the program lives on.
    pid = spawn(sh, {"-c", "exec 0<&-; read x; sleep 300"}, sh_scope);
    // 1 MiB is more than a Linux pipe holds by default (64 KiB), so a write can't finish into the
    // buffer alone. The write is tried repeatedly because the first may come before the shell has
    // closed its input.
    std::string big(1 << 20, 'x');
    EXPECT_TRUE(eventually([&] {
        auto r = call("stdin_write", json{{"pid", pid}, {"buffer", big}});
        return !r.ok() && r.error().text().find("no longer reads") != std::string::npos;
    }));
    EXPECT_TRUE(call("kill", json{{"pid", pid}}).ok());
}

TEST_F(Shell, OptionsSetTheWorkingFolderAndAddToTheEnvironment) {
    auto dir = fs::temp_directory_path() / ("fw-shell-cwd-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // ${HOME:+home kept} gives its words only when HOME is set and not empty, which shows that env
    // adds to the inherited environment and doesn't replace it.
    json r =
        answer(call("execute",
                    json{{"program", sh},
                         {"args", {"-c", "pwd; echo \"$FW_TEST_VALUE|${HOME:+home kept}\""}},
                         {"options", {{"cwd", dir.string()}, {"env", {{"FW_TEST_VALUE", "a b"}}}}}},
                    sh_scope));
    // pwd prints the folder with links resolved, and the temporary folder's path may contain some.
    EXPECT_EQ(r["stdout"], fs::canonical(dir).string() + "\na b|home kept\n");
    // A working folder that doesn't exist fails the start itself, so the reply is an error and not
    // a result with an exit code.
    auto missing = call("execute",
                        json{{"program", sh},
                             {"args", {"-c", "true"}},
                             {"options", {{"cwd", (dir / "missing").string()}}}},
                        sh_scope);
    EXPECT_FALSE(missing.ok());
    fs::remove_all(dir);
}

TEST_F(Shell, ExitHooksKillEveryChildAndRefuseNewOnes) {
    std::vector<int> pids;
    for (int i = 0; i < 3; ++i)
        pids.push_back(spawn(sh, {"-c", "sleep 300"}, sh_scope));
    app->run_exit_hooks();
    // Looked at once, without eventually: the hooks must not return before the children have been
    // reaped.
    for (int pid : pids)
        EXPECT_EQ(proc_state(pid), 0) << "killed and reaped at exit";
    // The scope admits this call, so the refusal comes from the hooks having run.
    auto r = call("execute", json{{"program", sh}, {"args", {"-c", "true"}}}, sh_scope);
    EXPECT_FALSE(r.ok());
}

TEST_F(Shell, ManyRunsAtOnceEachGetTheirOwnWholeOutput) {
    std::vector<std::future<Reply>> runs;
    for (int i = 0; i < 12; ++i) {
        // Shared with the responder, since the reply may come long after this pass of the loop has
        // ended.
        auto promise = std::make_shared<std::promise<Reply>>();
        runs.push_back(promise->get_future());
        app->handle(
            Request{.command = "plugin:shell|execute",
                    .webview = "main",
                    .origin = "app://localhost",
                    .body =
                        json{{"program", sh},
                             {"args", {"-c", "seq 1 20000; echo " + std::to_string(i) + " >&2"}}},
                    .scope = sh_scope},
            Responder([promise](Reply r) { promise->set_value(std::move(r)); }));
    }
    // The numbers 1 to 20000 with their line feeds make 108,894 bytes, more than a pipe's default
    // 64 KiB, so a child can finish only if its output is read while it runs.
    std::string expected;
    for (int n = 1; n <= 20000; ++n)
        expected += std::to_string(n) + "\n";
    for (int i = 0; i < 12; ++i) {
        json r = answer(runs[i].get());
        EXPECT_EQ(r["stdout"], expected);
        // Each run writes its own number here, so replies that were mixed up between runs would
        // show.
        EXPECT_EQ(r["stderr"], std::to_string(i) + "\n");
    }
}

} // namespace
