/*
 * Checks which file paths a PathScope admits and to which real path each one leads, using real
 * files and symlinks because the answers depend on where links point. The fixture builds a fresh
 * tree for each test and removes it afterwards. Each test constructs a scope from allow and deny
 * patterns plus variables, then passes a table of cases to expect_cases, which checks both verdict
 * and resolved path. One large table is shared by several tests to show that repeated patterns or
 * a linked data folder leave the verdicts unchanged.
 */
#include "fw/path_scope.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace fw;
namespace stdfs = std::filesystem;

namespace {

// A real folder tree: the program's data and cache folders, and a place outside both.
class ScopeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the string must be writable and holds
        // the real folder name afterwards.
        std::string templ = (stdfs::temp_directory_path() / "scope-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        // The temporary folder may itself be reached through a link. Expected paths are built from
        // root and compared with resolved ones, so root has to be resolved first.
        root = stdfs::canonical(templ);
        for (const char* dir : {"data/library/sub", "data/library/.hidden", "data/library2",
                                "cache/previews", "cache/shared", "outside/folder/deep"})
            stdfs::create_directories(root / dir);
        // The folders must exist by now, since ofstream doesn't create parents. Each temporary
        // stream closes at the end of its statement, leaving a one-byte file.
        for (const char* file :
             {"data/library/a.txt", "data/library/.dot", "data/library/sub/b.txt",
              "data/library/sub/.dot", "data/library/.hidden/x.txt", "data/library/.hidden/.y",
              "data/library2/x.txt", "data/other.txt", "cache/previews/p.png",
              "cache/previews/.dot", "cache/shared/s.txt", "cache/other.txt", "outside/secret.txt",
              "outside/picked.txt", "outside/folder/f.txt", "outside/folder/.f",
              "outside/folder/deep/g.txt"})
            std::ofstream(root / file) << "x";
        stdfs::create_symlink(root / "data/library/sub/b.txt", root / "data/library/link_in");
        stdfs::create_symlink(root / "outside/secret.txt", root / "data/library/link_out");
        stdfs::create_symlink(root / "outside", root / "data/library/dir_out");
        // Creating a link doesn't need an existing target. This one points at a missing name
        // outside the library and is refused, while dangling_in points at a missing name inside it
        // and is admitted as later.txt.
        stdfs::create_symlink(root / "nowhere", root / "data/library/dangling");
        stdfs::create_symlink(root / "data/library/later.txt", root / "data/library/dangling_in");
        // A relative target counts from the link's own folder: this leads to
        // data/library/sub/b.txt, and the next one climbs two levels to the root and reaches
        // outside/secret.txt.
        stdfs::create_symlink("sub/b.txt", root / "data/library/relative_in");
        stdfs::create_symlink("../../outside/secret.txt", root / "data/library/relative_out");
        // A link to itself never resolves to a file, so the scope has to refuse it instead of
        // following it forever.
        stdfs::create_symlink(root / "data/library/loop", root / "data/library/loop");
        stdfs::create_symlink(root / "data/library/a.txt", root / "outside/to_library");
        stdfs::create_symlink(root / "data", root / "data_link");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing. Symlinks are removed as
        // links, without touching what they point to.
        stdfs::remove_all(root, ec);
    }

    // The argument picks the folder that $APPDATA stands for, so a test can pass data_link and
    // reach the same data through a symlink.
    std::map<std::string, stdfs::path> variables(const char* data = "data") const {
        return {{"$APPDATA", root / data}, {"$APPCACHE", root / "cache"}};
    }

    stdfs::path root;
};

// The program's own patterns, with the two repeats at the end.
const std::vector<std::string> program_patterns = {
    "$APPDATA/library",    "$APPDATA/library/**",   "$APPDATA/library/**/.*",
    "$APPCACHE/previews",  "$APPCACHE/previews/**", "$APPCACHE/shared",
    "$APPCACHE/shared/**", "$APPDATA/library",      "$APPDATA/library/**"};

// The resolved field is read only for admitted cases, so refused ones leave it empty.
struct Case {
    std::string path;     // under the tree's root unless it begins with "!", which is taken as is
    std::string resolved; // where an admitted path leads, under the root; empty: the same path
    bool admitted;
};

// Three tests run this table with differently built scopes, so a new case must hold for each of
// them: with the repeated patterns, without them, and with $APPDATA reached through data_link.
const std::vector<Case> pattern_cases = {
    {"/data/library", "", true},
    {"/data/library/a.txt", "", true},
    {"/data/library/sub/b.txt", "", true},
    {"/data/library/not-yet.txt", "", true},
    {"/data/library/new/folder/file.txt", "", true},
    {"/data/library/./sub//b.txt", "/data/library/sub/b.txt", true},
    {"/data/library/sub/b.txt/", "/data/library/sub/b.txt", true},
    // Dot names: the last name only, anywhere in the library, never elsewhere.
    {"/data/library/.dot", "", true},
    {"/data/library/sub/.dot", "", true},
    {"/data/library/new/.not-yet", "", true},
    {"/data/library/.hidden", "", true},
    {"/data/library/.hidden/x.txt", "", false},
    {"/data/library/.hidden/.y", "", false},
    {"/data/library/.hidden/sub/z.txt", "", false},
    {"/cache/previews/p.png", "", true},
    {"/cache/previews/.dot", "", false},
    {"/cache/shared/s.txt", "", true},
    {"/cache/shared/.new", "", false},
    // Outside the three folders.
    {"/data", "", false},
    {"/data/other.txt", "", false},
    {"/data/library2/x.txt", "", false},
    {"/cache/other.txt", "", false},
    {"/outside/secret.txt", "", false},
    {"!/", "", false},
    {"!relative/data/library/a.txt", "", false},
    {"!", "", false},
    // "..", also inside the library.
    {"/data/library/../other.txt", "", false},
    {"/data/library/sub/../a.txt", "", false},
    // Paths are taken literally: "%41" is part of a name, never a letter in disguise.
    {"/data/library/%2E%2E/other.txt", "/data/library/%2E%2E/other.txt", true},
    {"/data/library/sp%20ace.txt", "/data/library/sp%20ace.txt", true},
    {"/data/library/a%41.txt", "/data/library/a%41.txt", true},
    {"/data/library/%2Ehidden/x.txt", "/data/library/%2Ehidden/x.txt", true},
    {"/data%2Fother.txt", "", false},
    {"/data/library/100%.txt", "", true},
    // Symlinks: judged by where they lead, and by where they are.
    {"/data/library/link_in", "/data/library/sub/b.txt", true},
    {"/data/library/link_out", "", false},
    {"/data/library/dir_out/secret.txt", "", false},
    {"/data/library/dir_out/new.txt", "", false},
    {"/data/library/dangling", "", false},
    {"/data/library/dangling/new.txt", "", false},
    {"/data/library/dangling_in", "/data/library/later.txt", true},
    {"/data/library/relative_in", "/data/library/sub/b.txt", true},
    {"/data/library/relative_out", "", false},
    {"/data/library/loop", "", false},
    {"/outside/to_library", "", false},
    {"/data_link/library/a.txt", "/data/library/a.txt", true},
    {"/data_link/other.txt", "", false},
};

// Runs each case through the scope and compares verdict, error text and resolved path. The label
// tells apart the runs that share a table or a scope.
void expect_cases(const PathScope& scope, const stdfs::path& root, const std::vector<Case>& cases,
                  const std::string& label) {
    for (const auto& c : cases) {
        // Strings are joined rather than paths: root / "/data" would drop the root, as the right
        // side is absolute, and "//", "." and ".." must reach the scope untouched. "!/" gives "/"
        // and "!" gives the empty path.
        const std::string raw = c.path.starts_with("!") ? c.path.substr(1) : root.string() + c.path;
        auto r = scope.check(raw);
        EXPECT_EQ(r.ok(), c.admitted) << label << ": " << c.path;
        if (!r.ok()) {
            // The message repeats the path exactly as it was asked for, not a normalized or
            // resolved form.
            EXPECT_EQ(r.error().text(), "forbidden path: " + raw) << label << ": " << c.path;
            continue;
        }
        // A path admitted against expectation was already reported above, and its case holds no
        // resolved path to compare with.
        if (!c.admitted)
            continue;
        std::string expected = c.resolved.empty() ? c.path : c.resolved;
        if (expected.ends_with("/"))
            expected.pop_back();
        EXPECT_EQ(r.value(), stdfs::path(root.string() + expected).lexically_normal())
            << label << ": " << c.path;
    }
}

TEST_F(ScopeTree, ProgramPatternsAdmitTheLibraryPreviewsAndShared) {
    PathScope scope(program_patterns, {}, variables());
    expect_cases(scope, root, pattern_cases, "patterns");
}

TEST_F(ScopeTree, RepeatedPatternsChangeNothing) {
    // Drops the last two of nine patterns, so the repeats must stay at the end of
    // program_patterns.
    std::vector<std::string> without(program_patterns.begin(), program_patterns.end() - 2);
    PathScope scope(without, {}, variables());
    expect_cases(scope, root, pattern_cases, "without repeats");
}

TEST_F(ScopeTree, DataFolderReachedThroughASymlinkStillMatches) {
    // Here the patterns begin with root/data_link while most requests begin with root/data. They
    // match only if the scope resolves the folder behind the variable too.
    PathScope scope(program_patterns, {}, variables("data_link"));
    expect_cases(scope, root, pattern_cases, "data through a link");
}

TEST_F(ScopeTree, DenyPatternsWinOverAllowPatterns) {
    // The second argument is the deny list. The allow patterns still cover everything in sub, so
    // the refusals below come from this pattern alone.
    PathScope scope(program_patterns, {"$APPDATA/library/sub/**"}, variables());
    expect_cases(scope, root,
                 {{"/data/library/a.txt", "", true},
                  {"/data/library/sub", "", false}, // "**" also stands for no names
                  {"/data/library/sub/b.txt", "", false},
                  {"/data/library/link_in", "", false}}, // leads into the denied folder
                 "deny");
}

TEST_F(ScopeTree, UnknownVariablesAndRelativePatternsAdmitNothing) {
    // $HOME isn't among the variables, and the other two patterns don't start at an absolute
    // folder. Even a library file is refused, since the program's own patterns aren't given here.
    PathScope scope({"$HOME/**", "outside/**", "**"}, {}, variables());
    expect_cases(
        scope, root,
        {{"/outside/secret.txt", "", false}, {"/data/library/a.txt", "", false}, {"!/", "", false}},
        "bad patterns");
}

TEST_F(ScopeTree, RunTimeAdmissionsOfAFileAndOfFolders) {
    // One scope serves all three steps and its admissions add up. Their order matters:
    // folder/f.txt is expected to be refused first and admitted once its folder is allowed.
    PathScope scope(program_patterns, {}, variables());
    scope.allow_file(root / "outside/picked.txt");
    expect_cases(scope, root,
                 {{"/outside/picked.txt", "", true},
                  {"/outside/picked.txt.part", "", false},
                  {"/outside/secret.txt", "", false},
                  {"/outside/folder/f.txt", "", false}},
                 "file");

    // With false, the folder and the names directly in it are admitted. The subfolder deep passes
    // as such a name, but deep/g.txt doesn't, and neither does the dot name .f.
    scope.allow_directory(root / "outside/folder", false);
    expect_cases(scope, root,
                 {{"/outside/folder", "", true},
                  {"/outside/folder/f.txt", "", true},
                  {"/outside/folder/new.txt", "", true},
                  {"/outside/folder/.f", "", false},
                  {"/outside/folder/deep", "", true},
                  {"/outside/folder/deep/g.txt", "", false},
                  {"/outside/folder/../secret.txt", "", false},
                  {"/outside/secret.txt", "", false}},
                 "folder");

    // With true, the admission reaches every depth, including names that don't exist yet, but .f
    // stays refused.
    scope.allow_directory(root / "outside/folder", true);
    expect_cases(scope, root,
                 {{"/outside/folder/deep/g.txt", "", true},
                  {"/outside/folder/deep/new/h.txt", "", true},
                  {"/outside/folder/.f", "", false},
                  {"/outside/secret.txt", "", false}},
                 "tree");
}

TEST_F(ScopeTree, RunTimeAdmissionOfAFileReachedThroughASymlink) {
    PathScope scope(program_patterns, {}, variables());
    // The shared table refuses this link although it leads into the library. Admitting the link
    // itself makes it pass, and the check then returns its target, a.txt.
    scope.allow_file(root / "outside/to_library");
    expect_cases(scope, root, {{"/outside/to_library", "/data/library/a.txt", true}}, "link");
}

} // namespace
