/*
 * Exercises files that stay open between calls: open answers a number, and read, write, seek and
 * close name the file by it. The number is tied to the webview that opened it and lives until it
 * is closed or that window is destroyed. The tests check the position each handle keeps, who may
 * use it, and that the resource table is empty or holds just the expected handles afterwards.
 */
#include "harness.hpp"

using namespace fs_test;

namespace {

class FsHandles : public FsHarness {
  protected:
    // Goes through ok(), so an open that fails is reported here and the caller gets a placeholder
    // string as its number.
    json open(const std::string& path, json options, const std::string& webview = "main") {
        return ok(fs("open", {{"path", path}, {"options", std::move(options)}}, webview));
    }
    // The body carries the raw bytes, so the number has to travel as text in a header.
    Reply write(json rid, Bytes data, const std::string& webview = "main") {
        return call("plugin:fs|write", Body(std::move(data)), {{"rid", rid.dump()}}, webview);
    }
    Reply read(json rid, std::uint64_t len, const std::string& webview = "main") {
        return fs("read", {{"rid", rid}, {"len", len}}, webview);
    }
    Reply seek(json rid, std::int64_t offset, int whence) {
        return fs("seek", {{"rid", rid}, {"offset", offset}, {"whence", whence}});
    }
    // Closing belongs to the resources plugin, not to this one, hence the other prefix.
    Reply close(json rid, const std::string& webview = "main") {
        return call("plugin:resources|close", Body(json{{"rid", rid}}), {}, webview);
    }
};

TEST_F(FsHandles, WriteSeekAndReadThroughAnOpenFile) {
    json w = open(lib("take.bin"), {{"write", true}, {"create", true}, {"truncate", true}});
    ASSERT_TRUE(w.is_number_unsigned());
    EXPECT_GT(w.get<std::uint64_t>(), 0u);
    EXPECT_EQ(ok(write(w, {1, 2, 3, 4, 5})), 5);
    EXPECT_EQ(ok(write(w, {6, 7})), 2);
    ok(close(w));
    EXPECT_EQ(content(library / "take.bin"), std::string("\1\2\3\4\5\6\7"));

    // Without options a file opens for reading.
    json r = ok(fs("open", {{"path", lib("take.bin")}}));
    EXPECT_EQ(ok_bytes(read(r, 3)), (Bytes{1, 2, 3}));
    // The file has 7 bytes, so 2 before the end is 5. The answer is the new position counted from
    // the start.
    EXPECT_EQ(ok(seek(r, -2, 2)), 5);
    EXPECT_EQ(ok_bytes(read(r, 100)), (Bytes{6, 7}));
    EXPECT_EQ(ok_bytes(read(r, 100)), Bytes{}); // end of the file
    EXPECT_EQ(ok(seek(r, 1, 0)), 1);
    // Position 1 plus 2 gives 3, where the byte 4 stands.
    EXPECT_EQ(ok(seek(r, 2, 1)), 3);
    EXPECT_EQ(ok_bytes(read(r, 1)), Bytes{4});
    EXPECT_EQ(error_of(seek(r, 0, 3)),
              "Couldn't seek in " + lib("take.bin") +
                  ": whence must be 0 (start), 1 (current position) or 2 (end).");
    // A position before the start is refused by the system, unlike the unknown whence above, which
    // gets its own sentence.
    EXPECT_EQ(error_of(seek(r, -10, 0)),
              "Couldn't seek in " + lib("take.bin") + ": Invalid argument");
    EXPECT_EQ(error_of(write(r, {1})),
              "Couldn't write " + lib("take.bin") + ": Bad file descriptor");
    ok(close(r));

    // Appending keeps what is there.
    json a = open(lib("take.bin"), {{"append", true}});
    EXPECT_EQ(ok(write(a, {8})), 1);
    ok(close(a));
    // "\10" is octal, so it is the single byte 8 that was appended.
    EXPECT_EQ(content(library / "take.bin"), std::string("\1\2\3\4\5\6\7\10"));
}

TEST_F(FsHandles, OpenOptionsThatCantWorkAreRefused) {
    put(library / "there.txt", "x");
    const std::string there = lib("there.txt");
    struct Case {
        json options;
        std::string error;
    };
    // An explicit read of false switches off the default and leaves no access at all. The
    // createNew row fails because there.txt exists, and the last row shows that a string isn't
    // taken for a boolean.
    const std::vector<Case> cases = {
        {{{"read", false}},
         "Couldn't open " + there + ": choose at least one of read, write or append."},
        {{{"read", true}, {"truncate", true}},
         "Couldn't open " + there + ": truncate, create and createNew need write or append."},
        {{{"append", true}, {"truncate", true}},
         "Couldn't open " + there + ": truncate and append can't be used together."},
        {{{"write", true}, {"createNew", true}}, "Couldn't open " + there + ": File exists"},
        {{{"write", "yes"}},
         "invalid args `options.write` for command `plugin:fs|open`: expected true or false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(fs("open", {{"path", there}, {"options", c.options}})), c.error)
            << c.options;
    EXPECT_EQ(error_of(fs("open", {{"path", lib("missing.txt")}, {"options", {{"read", true}}}})),
              "Couldn't open " + lib("missing.txt") + ": No such file or directory");
    // A refused open must not leave an entry in the table.
    EXPECT_EQ(app->state<ResourceTable>()->size(), 0u);
}

TEST_F(FsHandles, AHandleServesOnlyItsOwnWebviewAndOnlyWhileOpen) {
    put(library / "a.txt", "abc");
    json rid = open(lib("a.txt"), {{"read", true}});
    const std::string id = "Resource id " + rid.dump();

    EXPECT_EQ(error_of(read(rid, 3, "prompter")), id + " belongs to another window.");
    // The handle is open for reading only, so this also shows that ownership is checked before the
    // write is tried.
    EXPECT_EQ(error_of(write(rid, {1}, "prompter")), id + " belongs to another window.");
    EXPECT_EQ(error_of(close(rid, "prompter")), id + " belongs to another window.");
    // The refused calls neither closed the handle nor moved its position.
    EXPECT_EQ(ok_bytes(read(rid, 3)), (Bytes{'a', 'b', 'c'}));

    ok(close(rid));
    EXPECT_EQ(error_of(read(rid, 3)), id + " isn't open.");
    EXPECT_EQ(error_of(seek(rid, 0, 0)), id + " isn't open.");
    EXPECT_EQ(error_of(close(rid)), id + " isn't open.");
    EXPECT_EQ(error_of(read(12345, 3)), "Resource id 12345 isn't open.");
}

TEST_F(FsHandles, NumbersOfOpenHandlesAreNeverHandedOutTwice) {
    put(library / "a.txt", "abc");
    json first = open(lib("a.txt"), {{"read", true}});
    json second = open(lib("a.txt"), {{"read", true}});
    // Closing the first while the second stays open catches numbering by table size, which would
    // now give out the second's number again.
    ok(close(first));
    json third = open(lib("a.txt"), {{"read", true}});
    EXPECT_NE(second, third);
    EXPECT_EQ(ok_bytes(read(second, 1)), Bytes{'a'});
    // Each open has its own position: the second handle's read doesn't shift this one.
    EXPECT_EQ(ok_bytes(read(third, 3)), (Bytes{'a', 'b', 'c'}));
}

TEST_F(FsHandles, AWindowThatIsGoneLeavesNoOpenHandles) {
    put(library / "a.txt", "abc");
    open(lib("a.txt"), {{"read", true}}, "prompter");
    open(lib("a.txt"), {{"read", true}}, "prompter");
    json kept = open(lib("a.txt"), {{"read", true}}, "main");
    app->window_event({.label = "prompter", .kind = WindowEventKind::destroyed});
    // Three handles were open; only the one of "main" outlives the other window.
    EXPECT_EQ(app->state<ResourceTable>()->size(), 1u);
    EXPECT_EQ(ok_bytes(read(kept, 1)), Bytes{'a'});
}

} // namespace
