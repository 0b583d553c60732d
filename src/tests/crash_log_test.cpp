/*
 * Checks crash reports from their text and file names up to what a dying process leaves on disk.
 * The first tests call the formatting, writing and reading functions directly, against a folder
 * made for each test. The later ones end a child process by a panic, an uncaught exception or a
 * bad memory write, and the parent then reads the report from the same folder. The folder on disk
 * is all that the two processes share afterwards, so `install` is called inside the child and
 * leaves the parent untouched.
 */
#include "crash_log/crash_log.hpp"
#include "crash_log/report.hpp"
#include "crash_log/report_file.hpp"
#include "fw/panic.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace velmora::crash_log;

namespace {

// Gives each test its own root, named after the process and the test, so parallel runs don't meet.
// `folder` is deliberately not created here: several tests depend on it being missing at first,
// and `put` makes it on demand.
class CrashFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("velmora-crash-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left after being cut short.
        fs::remove_all(root);
        folder = root / "data" / "crash-reports";
    }
    void TearDown() override { fs::remove_all(root); }

    void put(const std::string& name, const std::string& text = "{}") {
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code overload a missing folder gives an empty list instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(folder, ec))
            out.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before tests compare them.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        for (const auto& n : names())
            if (is_report_name(n))
                out.push_back(n);
        return out;
    }
    nlohmann::ordered_json only_report() const {
        auto r = reports();
        // A fatal assertion can't be used in a function that returns a value, so the count is only
        // expected and an empty folder gives a JSON null.
        EXPECT_EQ(r.size(), 1u);
        if (r.empty())
            return nullptr;
        std::ifstream in(folder / r.front());
        return nlohmann::ordered_json::parse(in);
    }

    fs::path root, folder;
};

// The ordered JSON type keeps keys as they stand in the file, so comparing this list checks their
// order as well as their names.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : j.items())
        keys.push_back(k);
    return keys;
}

} // namespace

TEST(CrashReport, FormNameAndWhichFilesAreReports) {
    // The whole text is compared, which fixes the key order, the lack of spaces and the escaping
    // of quotes and line ends.
    EXPECT_EQ(report_text(1712345678901, {"/src/app.cpp", 42, 7}, "disk \"full\"\n", "0.1.16"),
              R"({"at":1712345678901,"frames":[{"col":7,"file":"/src/app.cpp","fn":"","line":42}],)"
              R"("kind":"panic","message":"disk \"full\"\n","type":"panic","version":"0.1.16"})");
    // A path recorded relative to the build folder is told from the top of the sources.
    EXPECT_EQ(nlohmann::json::parse(report_text(0, {"../../../framework/core/src/a.cpp", 1, 1}, "m",
                                                "v"))["frames"][0]["file"],
              "framework/core/src/a.cpp");
    // Bytes that aren't UTF-8 can't stop a report from being written.
    EXPECT_EQ(nlohmann::json::parse(report_text(0, {}, "bad \xff", "v"))["message"], "bad \uFFFD");
    EXPECT_EQ(report_name(1712345678901), "1712345678901-panic.json");

    struct Case {
        const char* name;
        bool report;
    };
    for (auto c : std::vector<Case>{{"1712345678901-panic.json", true},
                                    {"x.json", true},
                                    {"..json", true},
                                    {".json", false},
                                    {"json", false},
                                    {"a.JSON", false},
                                    {"a.json.tmp", false},
                                    {"notes.txt", false}})
        EXPECT_EQ(is_report_name(c.name), c.report) << c.name;
}

TEST_F(CrashFolder, AtMostTenReportsOnlyReportsCount) {
    // Nine reports, one below the limit, named 1000000000000 to 1000000000008.
    for (int i = 0; i < 9; ++i)
        put("100000000000" + std::to_string(i) + "-panic.json");
    // None of the next three entries is a report by name, so the write below must still find room
    // for a tenth.
    put("notes.txt");
    put(".json");
    fs::create_directories(folder / "old");
    const std::string text = report_text(1700000000000, {}, "tenth", "0.1.16");
    EXPECT_TRUE(write_report_file(folder.c_str(), 1700000000000, text.data(), text.size()));
    EXPECT_EQ(reports().size(), 10u);
    // A newer report is turned away once ten exist; the older ones aren't dropped to make room for
    // it.
    EXPECT_FALSE(write_report_file(folder.c_str(), 1800000000000, text.data(), text.size()));
    EXPECT_EQ(reports().size(), 10u);
    EXPECT_FALSE(fs::exists(folder / "1800000000000-panic.json"));

    // The folder and its parents are made when missing.
    fs::remove_all(root);
    EXPECT_TRUE(write_report_file(folder.c_str(), 1700000000001, text.data(), text.size()));
    EXPECT_EQ(names(), std::vector<std::string>{"1700000000001-panic.json"});
}

TEST_F(CrashFolder, TakeAnswersOldestFirstAndRemovesOnlyReports) {
    EXPECT_TRUE(take_from(folder).empty()) << "no folder yet";
    put("1700000000002-panic.json", "newer");
    put("1700000000001-panic.json", "older");
    put("notes.txt", "kept");
    // Content that isn't UTF-8 is left out of the answer, yet its file is removed like the others.
    put("1700000000003-panic.json", "not \xff text");
    // A directory whose name passes for a report: it adds nothing to the answer and is gone
    // afterwards too.
    fs::create_directories(folder / "folder.json");
    EXPECT_EQ(take_from(folder), (std::vector<std::string>{"older", "newer"}));
    EXPECT_EQ(names(), std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(take_from(folder).empty());
    EXPECT_TRUE(take().empty()) << "nothing installed in this process";
}

// The reporter is installed inside each death test's child process, so these see exactly what
// the program leaves behind when it ends.
TEST_F(CrashFolder, APanicLeavesOneReportAndEndsWith101) {
    // The body runs in the child process. Calling it directly would end the test program itself.
    auto fail = [this] {
        install(folder, "0.1.16");
        install(root / "elsewhere", "9.9.9"); // a second install changes nothing
        fw::panic("disk full: " + std::to_string(3));
    };
    // The pattern is matched against the child's standard error, so this checks both the exit code
    // and that the message was printed.
    EXPECT_EXIT(fail(), ::testing::ExitedWithCode(101), "disk full: 3");
    auto report = only_report();
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"at", "frames", "kind", "message", "type", "version"}));
    EXPECT_EQ(report["message"], "disk full: 3");
    EXPECT_EQ(report["kind"], "panic");
    EXPECT_EQ(report["type"], "panic");
    EXPECT_EQ(report["version"], "0.1.16");
    // The file name and the `at` field must carry the same time.
    EXPECT_EQ(reports().front(), report_name(report["at"].get<std::int64_t>()));
    ASSERT_EQ(report["frames"].size(), 1u);
    const auto& frame = report["frames"][0];
    EXPECT_EQ(keys_of(frame), (std::vector<std::string>{"col", "file", "fn", "line"}));
    // The frame points at the `fw::panic` call in this file, not at a place inside the reporter.
    EXPECT_TRUE(frame["file"].get<std::string>().ends_with("crash_log_test.cpp")) << frame;
    EXPECT_GT(frame["line"].get<unsigned>(), 0u);
    EXPECT_GT(frame["col"].get<unsigned>(), 0u);
    EXPECT_EQ(frame["fn"], "");
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
}

TEST_F(CrashFolder, WithTenReportsAPanicWritesNothingButStillReportsOnStandardError) {
    for (int i = 0; i < 10; ++i)
        put("100000000000" + std::to_string(i) + "-panic.json");
    auto fail = [&] {
        install(folder, "0.1.16");
        fw::panic("the eleventh");
    };
    EXPECT_EXIT(fail(), ::testing::ExitedWithCode(101), "the eleventh");
    EXPECT_EQ(reports().size(), 10u);
}

TEST_F(CrashFolder, AnUncaughtExceptionIsReportedOnce) {
    auto fail = [&] {
        install(folder, "0.1.16");
        // An exception that leaves a thread's function calls `std::terminate`, so the join never
        // returns.
        std::thread([] { throw std::runtime_error("no way out"); }).join();
    };
    // The empty pattern accepts any output; what matters here is that the child dies and what it
    // left behind.
    EXPECT_DEATH(fail(), "");
    // The abort that ends the program is the same failure: it doesn't replace the report.
    auto report = only_report();
    EXPECT_EQ(report["message"], "no way out");
    // An exception that nobody caught brings no source position, so the line is 0.
    EXPECT_EQ(report["frames"][0]["line"], 0);
}

TEST_F(CrashFolder, AFatalSignalIsReportedAndStillEndsTheProgram) {
    auto fail = [&] {
        install(folder, "0.1.16");
        // Without `volatile` the compiler could drop the write through a null pointer, and no
        // signal would come.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    };
    // The process must die of the signal itself. A handler that wrote the report and then exited
    // normally would fail here.
    EXPECT_EXIT(fail(), ::testing::KilledBySignal(SIGSEGV), "");
    auto report = only_report();
    EXPECT_EQ(keys_of(report),
              (std::vector<std::string>{"at", "frames", "kind", "message", "type", "version"}));
    EXPECT_EQ(report["message"], "fatal signal SIGSEGV");
    EXPECT_EQ(report["version"], "0.1.16");
    EXPECT_EQ(reports().front(), report_name(report["at"].get<std::int64_t>()));
}
