/*
 * Checks the text functions behind registration without touching any file: setting, reading and
 * removing a default, adding an association, and building and parsing a desktop entry. Most tests
 * walk a table of inputs with the exact output expected, so a stray blank line or a lost comment
 * fails them too.
 */
#include "registration.hpp"

#include <gtest/gtest.h>

using namespace fw::plugins::deep_link;

namespace {
const std::string mime = "x-scheme-handler/velmora";
}

TEST(Mimeapps, TheDefaultIsSetOrReplacedAndEverythingElseKept) {
    struct Case {
        std::string before, after;
    };
    // In order: an empty file, a missing group added after a blank line, a new line placed before
    // the blank line that ends its group, an old list replaced as a whole, and a longer key with
    // the same beginning that must not match.
    const std::vector<Case> cases = {
        {"", "[Default Applications]\nx-scheme-handler/velmora=velmora.desktop\n"},
        {"[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
         "[Default Applications]\nx-scheme-handler/velmora=velmora.desktop\n"},
        {"# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added "
         "Associations]\na=b;\n",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\n"
         "x-scheme-handler/velmora=velmora.desktop\n\n[Added Associations]\na=b;\n"},
        {"[Default Applications]\nx-scheme-handler/velmora = other.desktop;velmora.desktop;\nb=c\n",
         "[Default Applications]\nx-scheme-handler/velmora=velmora.desktop\nb=c\n"},
        {"[Default Applications]\nx-scheme-handler/velmora-beta=beta.desktop", // no final LF
         "[Default Applications]\nx-scheme-handler/velmora-beta=beta.desktop\n"
         "x-scheme-handler/velmora=velmora.desktop\n"},
    };
    for (const auto& c : cases) {
        auto after = with_default(c.before, mime, "velmora.desktop");
        EXPECT_EQ(after, c.after) << c.before;
        EXPECT_EQ(default_for(after, mime), "velmora.desktop");
        // Registration relies on this: equal text means that no file is written.
        EXPECT_EQ(with_default(after, mime, "velmora.desktop"), after)
            << "a second time changes nothing";
    }
}

TEST(Mimeapps, OnlyOurOwnDefaultIsRemoved) {
    const std::string ours =
        "[Default Applications]\na=b\nx-scheme-handler/velmora=velmora.desktop\n";
    EXPECT_EQ(without_default(ours, mime, "velmora.desktop"), "[Default Applications]\na=b\n");
    const std::string theirs = "[Default Applications]\nx-scheme-handler/velmora=other.desktop\n";
    EXPECT_EQ(without_default(theirs, mime, "velmora.desktop"), theirs);
    // The same key in another group isn't a default, so it is neither removed nor reported.
    const std::string elsewhere =
        "[Added Associations]\nx-scheme-handler/velmora=velmora.desktop;\n";
    EXPECT_EQ(without_default(elsewhere, mime, "velmora.desktop"), elsewhere);
    EXPECT_EQ(default_for(elsewhere, mime), std::nullopt);
}

TEST(DesktopEntry, ExecQuotesThePathAsDesktopEntriesRequire) {
    struct Case {
        std::string path, line;
    };
    // The C++ literals double each backslash once more. For $d the file holds two backslashes: one
    // from quoting, doubled by the string escape. The single backslash in the last path becomes
    // two and then four. A % is doubled but doesn't bring quotes with it.
    const std::vector<Case> cases = {
        {"/opt/velmora/velmora", "Exec=/opt/velmora/velmora %U"},
        {"/home/a b/velmora", "Exec=\"/home/a b/velmora\" %U"},
        {"/x/100%/v", "Exec=/x/100%%/v %U"},
        {"/x/$d\"q/v", "Exec=\"/x/\\\\$d\\\\\"q/v\" %U"},
        {"/x/back\\slash", "Exec=\"/x/back\\\\\\\\slash\" %U"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec_line(c.path), c.line) << c.path;

    // no_display is left at false, so the text has no NoDisplay line.
    auto text = desktop_entry("Velmora", "/opt/velmora/velmora", {mime});
    EXPECT_EQ(text,
              "[Desktop Entry]\nType=Application\nName=Velmora\nExec=/opt/velmora/velmora %U\n"
              "Terminal=false\nMimeType=x-scheme-handler/velmora;\n");
    EXPECT_EQ(mime_types_of(text), std::vector<std::string>{mime});
    // The MimeType of the other group is passed over, blanks around the key and the items are
    // trimmed, and the empty item between the last two semicolons is dropped.
    EXPECT_EQ(mime_types_of("[Other]\nMimeType=a;\n[Desktop Entry]\nMimeType = b ; c;;\n"),
              (std::vector<std::string>{"b", "c"}));
}

TEST(Registration, AssociationsAddOurEntryAndKeepEverythingElse) {
    struct Case {
        std::string before, after;
    };
    // A default for the same type doesn't count as an association, so the second case still gets a
    // new group. In the third, the entry goes to the end of the list, behind the program already
    // there. The fourth has it in the list already and must come back unchanged, order included.
    const std::vector<Case> cases = {
        {"", "[Added Associations]\nvideo/mp4=velmora.desktop;\n"},
        {"[Default Applications]\nvideo/mp4=vlc.desktop\n",
         "[Default Applications]\nvideo/mp4=vlc.desktop\n\n[Added Associations]\nvideo/mp4=velmora.desktop;\n"},
        {"[Added Associations]\nvideo/mp4=vlc.desktop;\nimage/png=eog.desktop\n",
         "[Added Associations]\nvideo/mp4=vlc.desktop;velmora.desktop;\nimage/png=eog.desktop\n"},
        {"[Added Associations]\nvideo/mp4=velmora.desktop;vlc.desktop;\n",
         "[Added Associations]\nvideo/mp4=velmora.desktop;vlc.desktop;\n"}, // already there
        {"[Added Associations]\nimage/png=eog.desktop;\n\n[Removed Associations]\nx=y;\n",
         "[Added Associations]\nimage/png=eog.desktop;\nvideo/mp4=velmora.desktop;\n\n[Removed Associations]\nx=y;\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_association(c.before, "video/mp4", "velmora.desktop"), c.after) << c.before;
        EXPECT_TRUE(is_associated(c.after, "video/mp4", "velmora.desktop"));
    }
    // Items are compared whole: a name that merely begins the same way isn't our entry.
    EXPECT_FALSE(is_associated("[Added Associations]\nvideo/mp4=velmora-share.desktop;\n", "video/mp4",
                               "velmora.desktop"));
}
