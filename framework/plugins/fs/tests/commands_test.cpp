/*
 * Runs the file commands that work by path through a real App over a temporary folder tree. The
 * tests compare each reply, often down to the exact error sentence, and then look at the disk
 * directly, so a command that answers well but leaves the wrong files behind still fails.
 * Permissions and a process-wide file size limit are used to make writes fail for real. Each test
 * starts from an empty library folder, which lets it compare whole folder listings.
 */
#include "harness.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

using namespace fs_test;

namespace {

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Nothing but the expected names in a folder: a failed write leaves no sibling behind.
std::vector<std::string> names_in(const stdfs::path& dir) {
    std::vector<std::string> names;
    // The iterator gives hidden entries too, so a leftover ".name.tag.tmp" would show up here.
    for (const auto& e : stdfs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets callers compare with a fixed list. The order is
    // by byte, so capitals come before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

// Commands with two paths appear twice, with the forbidden path on either side, so checking only
// one of them would fail the test.
TEST_F(FsHarness, EveryPathIsCheckedBeforeAnythingIsTouched) {
    put(library / "keep.txt", "kept");
    put(root / "outside/secret.txt", "secret");
    const std::string out = (root / "outside/secret.txt").string();
    const std::string out_new = (root / "outside/new.txt").string();
    // Lies inside the library but under a dot folder, which the program's patterns are expected
    // not to admit.
    const std::string dotted = lib(".hidden/inside.txt");
    struct Case {
        std::string command;
        json args;
        std::string refused; // the path the refusal names
    };
    // The library is root/data/library, so "../../outside/secret.txt" leads to the real secret.
    // The refusal must repeat the path as it was given, dots included.
    const std::vector<Case> cases = {
        {"exists", {{"path", out}}, out},
        {"stat", {{"path", out}}, out},
        {"read_dir", {{"path", (root / "outside").string()}}, (root / "outside").string()},
        {"mkdir", {{"path", dotted}, {"options", {{"recursive", true}}}}, dotted},
        {"remove", {{"path", out}}, out},
        {"rename", {{"oldPath", lib("keep.txt")}, {"newPath", out_new}}, out_new},
        {"rename", {{"oldPath", out}, {"newPath", lib("stolen.txt")}}, out},
        {"copy_file", {{"fromPath", lib("keep.txt")}, {"toPath", out_new}}, out_new},
        {"copy_file", {{"fromPath", out}, {"toPath", lib("stolen.txt")}}, out},
        {"copy_range", {{"fromPath", out}, {"toPath", lib("stolen.txt")}, {"from", 0}, {"to", 9}}, out},
        {"copy_range",
         {{"fromPath", lib("keep.txt")}, {"toPath", out_new}, {"from", 0}, {"to", 9}},
         out_new},
        {"read_file", {{"path", out}}, out},
        {"read_text_file",
         {{"path", lib("../../outside/secret.txt")}},
         lib("../../outside/secret.txt")},
        {"write_text_file", {{"path", out_new}, {"data", "x"}}, out_new},
        {"write_text_file", {{"path", dotted}, {"data", "x"}}, dotted},
        {"open", {{"path", out}, {"options", {{"read", true}}}}, out},
    };
    // The command is printed with a mismatch, since the rows share one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(fs(c.command, c.args)), "forbidden path: " + c.refused) << c.command;

    // The raw write names the path decoded, as the page meant it.
    auto r = call("plugin:fs|write_file", Body(bytes_of("x")),
                  {{"path", (root / "outside/a%20b.txt").string()}});
    EXPECT_EQ(error_of(r), "forbidden path: " + (root / "outside/a b.txt").string());

    // A rename or remove that acted before its check would show here, as would a copy that had
    // already opened its target: new.txt or stolen.txt would be in the listings.
    EXPECT_EQ(content(library / "keep.txt"), "kept");
    EXPECT_EQ(content(root / "outside/secret.txt"), "secret");
    EXPECT_EQ(names_in(root / "outside"), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(names_in(library), std::vector<std::string>{"keep.txt"});
}

TEST_F(FsHarness, FoldersAndEntriesThroughTheirWholeLife) {
    EXPECT_EQ(ok(fs("exists", {{"path", lib("Recordings")}})), false);
    ok(fs("mkdir", {{"path", lib("Recordings/Video")}, {"options", {{"recursive", true}}}}));
    // The same call again: with recursive set, a folder that is already there is no error. The
    // first call also had to make the missing parent, Recordings.
    ok(fs("mkdir", {{"path", lib("Recordings/Video")}, {"options", {{"recursive", true}}}}));
    ok(fs("write_text_file", {{"path", lib("Recordings/Video/b.txt")}, {"data", "héllo"}}));
    ok(fs("write_text_file", {{"path", lib("Recordings/Video/.a.json")}, {"data", "{}"}}));
    ok(fs("mkdir", {{"path", lib("Recordings/Video/Exported")}}));
    stdfs::create_symlink(library / "Recordings/Video/b.txt", library / "Recordings/Video/c");

    // Arrays compare in order, so this also fixes the sorting by byte: "." before "E" before "b".
    // The link is described as itself here, neither file nor folder.
    EXPECT_EQ(ok(fs("read_dir", {{"path", lib("Recordings/Video")}})), json::parse(R"([
                {"name": ".a.json", "isDirectory": false, "isFile": true, "isSymlink": false},
                {"name": "Exported", "isDirectory": true, "isFile": false, "isSymlink": false},
                {"name": "b.txt", "isDirectory": false, "isFile": true, "isSymlink": false},
                {"name": "c", "isDirectory": false, "isFile": false, "isSymlink": true}])"));

    json st = ok(fs("stat", {{"path", lib("Recordings/Video/b.txt")}}));
    EXPECT_EQ(st["isFile"], true);
    EXPECT_EQ(st["isDirectory"], false);
    EXPECT_EQ(st["isSymlink"], false);
    EXPECT_EQ(st["size"], 6); // "héllo" in UTF-8
    EXPECT_EQ(st["readonly"], false);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Times are milliseconds since the epoch. The minute of tolerance allows for a slow run but
    // would still catch a value given in seconds.
    EXPECT_NEAR(st["mtime"].get<double>(), static_cast<double>(now_ms), 60'000.0);
    EXPECT_TRUE(st["atime"].is_number());
    // Not every file system records a creation time, so null is accepted.
    EXPECT_TRUE(st["birthtime"].is_number() || st["birthtime"].is_null());
    // Unlike read_dir, stat follows the link for the type while still reporting that it is one, so
    // both flags are true.
    json link = ok(fs("stat", {{"path", lib("Recordings/Video/c")}}));
    EXPECT_EQ(link["isSymlink"], true);
    EXPECT_EQ(link["isFile"], true);
    EXPECT_EQ(ok(fs("stat", {{"path", lib("Recordings")}}))["isDirectory"], true);

    // From here on the link "c" leads nowhere, because its target has moved. Its removal below
    // therefore also shows that a dangling link can be removed.
    ok(fs("rename", {{"oldPath", lib("Recordings/Video/b.txt")},
                     {"newPath", lib("Recordings/Video/Exported/b2.txt")}}));
    ok(fs("copy_file",
          {{"fromPath", lib("Recordings/Video/Exported/b2.txt")}, {"toPath", lib("copy.txt")}}));
    EXPECT_EQ(ok(fs("read_text_file", {{"path", lib("copy.txt")}})), "héllo");
    EXPECT_EQ(ok(fs("exists", {{"path", lib("Recordings/Video/b.txt")}})), false);

    // Removing a symlink removes the link, never what it leads to.
    ok(fs("remove", {{"path", lib("Recordings/Video/c")}}));
    // This link leads to a file that exists, so a remove that followed it would delete copy.txt
    // and be noticed.
    stdfs::create_symlink(library / "copy.txt", library / "to-copy");
    ok(fs("remove", {{"path", lib("to-copy")}}));
    EXPECT_EQ(content(library / "copy.txt"), "héllo");
    // symlink_status looks at the link itself; plain exists would follow it and say nothing about
    // whether the link is gone.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(library / "to-copy")));

    // Recordings still holds Video, so a remove without recursive must refuse and delete nothing.
    EXPECT_EQ(error_of(fs("remove", {{"path", lib("Recordings")}})),
              "Couldn't remove " + lib("Recordings") + ": Directory not empty");
    ok(fs("remove", {{"path", lib("Recordings")}, {"options", {{"recursive", true}}}}));
    EXPECT_EQ(ok(fs("exists", {{"path", lib("Recordings")}})), false);
    EXPECT_EQ(names_in(library), std::vector<std::string>{"copy.txt"});
}

TEST_F(FsHarness, FailuresSaySentencesThatNameThePathAndTheReason) {
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is "(" and can't continue it, so the
    // text is invalid in the middle.
    put(library / "bad.txt", std::string("ok \xC3\x28 no"));
    put(library / "file.txt", "x");
    const std::string missing = lib("missing.txt");
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // The rows share one folder and run in order, which works only because each must fail without
    // a trace. lib("") is the library folder itself with a trailing slash. Recursive doesn't
    // excuse a missing path in remove, and mkdir without it makes no parents. The last row has no
    // path at all, so the argument check answers in place of the file system.
    const std::vector<Case> cases = {
        {"read_file",
         {{"path", missing}},
         "Couldn't read " + missing + ": No such file or directory"},
        {"stat",
         {{"path", missing}},
         "Couldn't get information about " + missing + ": No such file or directory"},
        {"read_dir",
         {{"path", missing}},
         "Couldn't read the folder " + missing + ": No such file or directory"},
        {"remove",
         {{"path", missing}, {"options", {{"recursive", true}}}},
         "Couldn't remove " + missing + ": No such file or directory"},
        {"rename",
         {{"oldPath", missing}, {"newPath", lib("x.txt")}},
         "Couldn't rename " + missing + " to " + lib("x.txt") + ": No such file or directory"},
        {"rename",
         {{"oldPath", lib("file.txt")}, {"newPath", lib("no-folder/x.txt")}},
         "Couldn't rename " + lib("file.txt") + " to " + lib("no-folder/x.txt") +
             ": No such file or directory"},
        {"copy_file",
         {{"fromPath", missing}, {"toPath", lib("x.txt")}},
         "Couldn't copy " + missing + " to " + lib("x.txt") + ": No such file or directory"},
        {"mkdir",
         {{"path", lib("file.txt")}},
         "Couldn't create the folder " + lib("file.txt") + ": File exists"},
        {"mkdir",
         {{"path", lib("a/b")}},
         "Couldn't create the folder " + lib("a/b") + ": No such file or directory"},
        {"read_text_file",
         {{"path", lib("bad.txt")}},
         "Couldn't read " + lib("bad.txt") + " as text: it isn't valid UTF-8."},
        {"write_text_file",
         {{"path", missing}, {"data", "x"}, {"options", {{"create", false}}}},
         "Couldn't write " + missing + ": No such file or directory"},
        {"write_text_file",
         {{"path", lib("no-folder/x.txt")}, {"data", "x"}},
         "Couldn't write " + lib("no-folder/x.txt") + ": No such file or directory"},
        {"write_text_file",
         {{"path", lib("")}, {"data", "x"}},
         "Couldn't write " + lib("") + ": Is a directory"},
        {"read_file",
         {},
         "invalid args `path` for command `plugin:fs|read_file`: command "
         "plugin:fs|read_file missing required key path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(fs(c.command, c.args)), c.error) << c.command << " " << c.args;
    // No x.txt, no folder "a" and no temporary sibling: the failed rows made nothing.
    EXPECT_EQ(names_in(library), (std::vector<std::string>{"bad.txt", "file.txt"}));
}

TEST_F(FsHarness, WholeWritesAppendsAndRawBodies) {
    // The page percent-encodes the path of a raw write; options travel as JSON in a header.
    const std::string encoded = lib("sp%20ace.bin");
    // Zero bytes, 255 (which never occurs in UTF-8) and a CR LF pair would be cut short or altered
    // if the body were handled as text.
    const Bytes binary = {0, 1, 2, 255, 0, 13, 10};
    ok(call("plugin:fs|write_file", Body(binary), {{"path", encoded}}));
    EXPECT_EQ(ok_bytes(fs("read_file", {{"path", lib("sp ace.bin")}})), binary);
    ok(call("plugin:fs|write_file", Body(Bytes{7, 8}),
            {{"path", encoded}, {"options", R"({"append":true})"}}));
    // A path given as a JSON argument is taken as it is: the file's own name has the space.
    EXPECT_EQ(ok_bytes(fs("read_file", {{"path", lib("sp ace.bin")}})),
              (Bytes{0, 1, 2, 255, 0, 13, 10, 7, 8}));
    // An empty body without append is a valid write: it replaces the nine bytes with nothing.
    ok(call("plugin:fs|write_file", Body(Bytes{}), {{"path", encoded}}));
    EXPECT_EQ(ok_bytes(fs("read_file", {{"path", lib("sp ace.bin")}})), Bytes{});
    // A JSON body is refused even though the path is fine, and the message shows the decoded path,
    // with the space.
    EXPECT_EQ(
        error_of(call("plugin:fs|write_file", Body(json{{"data", "x"}}), {{"path", encoded}})),
        "Couldn't write " + lib("sp ace.bin") +
            ": the file's content must come as the request's raw body.");

    // Append also creates: log.txt isn't there before the first of these two calls.
    ok(fs("write_text_file",
          {{"path", lib("log.txt")}, {"data", "a"}, {"options", {{"append", true}}}}));
    ok(fs("write_text_file",
          {{"path", lib("log.txt")}, {"data", "b"}, {"options", {{"append", true}}}}));
    EXPECT_EQ(content(library / "log.txt"), "ab");

    // A rewrite keeps the file's permissions, and writes through a link to what it leads to.
    ::chmod((library / "log.txt").c_str(), 0640);
    stdfs::create_symlink(library / "log.txt", library / "log-link");
    ok(fs("write_text_file", {{"path", lib("log-link")}, {"data", "new"}}));
    EXPECT_EQ(content(library / "log.txt"), "new");
    // Renaming new content over the link's own name would have turned it into a plain file; the
    // link has to survive while its target changes.
    EXPECT_TRUE(stdfs::is_symlink(stdfs::symlink_status(library / "log-link")));
    // These are the bits of 0640. Replacing a file by rename brings in a new file, whose bits
    // would follow the umask if they weren't copied over.
    EXPECT_EQ(stdfs::status(library / "log.txt").permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
    EXPECT_EQ(names_in(library), (std::vector<std::string>{"log-link", "log.txt", "sp ace.bin"}));
}

// Limits the size of files this process may write, so that a write fails part of the way.
class FileSizeLimit {
  public:
    // The limit holds for the whole process, test output to a file included, so keep an object of
    // this class in as small a block as possible.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default the signal would end the test process, so it is ignored before the limit is
        // lowered.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        rlimit limit = saved_;
        // Only the soft limit changes. The hard one stays, which lets the destructor raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse: the limit goes back up before the signal's old handling returns, so there
    // is no moment when a write could kill the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

// Two ways to fail are tried: running out of room after part of the content is written, and not
// being able to make a new entry in the folder.
TEST_F(FsHarness, AFailedWholeWriteLeavesTheOldFileWholeAndNoPartialFile) {
    const std::string old_content(100'000, 'o');
    put(library / "take.txt", old_content);
    {
        // 65,536 bytes is less than both the 1,000,000 to be written and the 100,000 to be copied,
        // so both fail midway. The old file is put in place before the limit applies.
        FileSizeLimit limit(64 * 1024);
        auto r =
            call("plugin:fs|write_file", Body(Bytes(1'000'000, 'n')), {{"path", lib("take.txt")}});
        EXPECT_EQ(error_of(r), "Couldn't write " + lib("take.txt") + ": File too large");
        // Here the target is new, so after the failure copy.txt must not exist at all, not even in
        // part.
        auto c = fs("copy_file", {{"fromPath", lib("take.txt")}, {"toPath", lib("copy.txt")}});
        EXPECT_EQ(error_of(c), "Couldn't copy " + lib("take.txt") + " to " + lib("copy.txt") +
                                   ": File too large");
    }
    EXPECT_EQ(content(library / "take.txt"), old_content);
    EXPECT_EQ(names_in(library), std::vector<std::string>{"take.txt"});

    if (::geteuid() != 0) { // permissions don't bind the superuser
        // A folder with mode 0555 takes no new entries, though file.txt itself stays writable. The
        // mode is restored after the call because TearDown couldn't otherwise delete the file
        // inside.
        stdfs::create_directories(library / "locked");
        put(library / "locked/file.txt", "old");
        ::chmod((library / "locked").c_str(), 0555);
        EXPECT_EQ(
            error_of(fs("write_text_file", {{"path", lib("locked/file.txt")}, {"data", "new"}})),
            "Couldn't write " + lib("locked/file.txt") + ": Permission denied");
        ::chmod((library / "locked").c_str(), 0755);
        EXPECT_EQ(content(library / "locked/file.txt"), "old");
        EXPECT_EQ(names_in(library / "locked"), std::vector<std::string>{"file.txt"});
    }
}

TEST_F(FsHarness, FilesAdmittedAtRunTimeAreReachable) {
    put(root / "outside/picked.txt", "picked");
    EXPECT_EQ(error_of(fs("read_text_file", {{"path", (root / "outside/picked.txt").string()}})),
              "forbidden path: " + (root / "outside/picked.txt").string());
    // This is the scope object that the plugin's setup registered, so the change counts from the
    // next command on, with no restart.
    app->state<PathScope>()->allow_file(root / "outside/picked.txt");
    EXPECT_EQ(ok(fs("read_text_file", {{"path", (root / "outside/picked.txt").string()}})),
              "picked");
    // Admitting the folder must also cover files that aren't there yet: a.txt is made by the copy.
    // Only picked.txt was admitted before.
    app->state<PathScope>()->allow_directory(root / "outside", false);
    put(library / "a.txt", "a");
    ok(fs("copy_file",
          {{"fromPath", lib("a.txt")}, {"toPath", (root / "outside/a.txt").string()}}));
    EXPECT_EQ(content(root / "outside/a.txt"), "a");
}

} // namespace

// "%41" in a name is three characters, not an "A": each command acts on the file it names.
TEST_F(FsHarness, PercentSignsInNamesAreTakenLiterally) {
    // Decoding "a%41.txt" would give "aA.txt", which exists with other content, so a command that
    // decoded its path would act on the wrong file visibly and not just fail.
    put(library / "a%41.txt", "percent");
    put(library / "aA.txt", "letter");
    EXPECT_EQ(ok(fs("read_text_file", {{"path", lib("a%41.txt")}})), "percent");
    ok(fs("rename", {{"oldPath", lib("a%41.txt")}, {"newPath", lib("Report%20final.txt")}}));
    EXPECT_EQ(names_in(library), (std::vector<std::string>{"Report%20final.txt", "aA.txt"}));
    ok(fs("remove", {{"path", lib("Report%20final.txt")}}));
    EXPECT_EQ(names_in(library), std::vector<std::string>{"aA.txt"});
    EXPECT_EQ(content(library / "aA.txt"), "letter");

    // A raw write's path travels percent-encoded in a header and is decoded exactly once.
    ok(call("plugin:fs|write_file", Body(bytes_of("raw")), {{"path", lib("b%2541.txt")}}));
    // "%25" stands for "%", so "b%2541.txt" decodes to "b%41.txt". Decoding twice would have
    // written "bA.txt".
    EXPECT_EQ(content(library / "b%41.txt"), "raw");
}

TEST_F(FsHarness, CopyRangeAppendsSlicesOfAFileInOrder) {
    std::string source;
    // The letters repeat every 26 bytes, and 100,000 isn't a multiple of 26: the slices start with
    // "a", "e" and "i", so swapped or repeated slices would give different content.
    for (int i = 0; i < 300'000; ++i)
        source += static_cast<char>('a' + i % 26);
    put(library / "source.bin", source);
    // Content already in the target shows that slices are added at its end and don't replace it.
    put(library / "part.bin", "head:");
    // The range runs from `from` up to but not including `to`; `copied` is the count the command
    // must answer.
    struct Step {
        std::uint64_t from, to, copied;
    };
    // Slices in order, one past the end (fewer bytes), and one empty.
    for (auto s : std::vector<Step>{{0, 100'000, 100'000},
                                    {100'000, 200'000, 100'000},
                                    {200'000, 400'000, 100'000},
                                    {300'000, 300'000, 0}}) {
        // The third step asks for 200,000 bytes, but the source ends at 300,000, so 100,000 are
        // copied and the short count is the answer, not an error.
        auto r = fs("copy_range", {{"fromPath", lib("source.bin")},
                                   {"toPath", lib("part.bin")},
                                   {"from", s.from},
                                   {"to", s.to}});
        EXPECT_EQ(ok(r), json(s.copied)) << s.from;
    }
    EXPECT_EQ(content(library / "part.bin"), "head:" + source);
    // A new target is made; a folder as the source is refused.
    EXPECT_EQ(ok(fs("copy_range", {{"fromPath", lib("source.bin")}, {"toPath", lib("new.bin")},
                                   {"from", 5}, {"to", 8}})),
              json(3));
    // Bytes 5, 6 and 7, which are "fgh"; byte 8 is left out.
    EXPECT_EQ(content(library / "new.bin"), source.substr(5, 3));
    stdfs::create_directories(library / "dir");
    EXPECT_EQ(error_of(fs("copy_range", {{"fromPath", lib("dir")}, {"toPath", lib("x.bin")},
                                         {"from", 0}, {"to", 1}})),
              "Couldn't copy " + lib("dir") + " to " + lib("x.bin") + ": Is a directory");
}
