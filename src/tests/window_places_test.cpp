/*
 * Checks the window places without any real window: text to places and back, the rules that decide
 * what is restored, and the store that keeps places in memory and on disk. The store tests feed in
 * what was seen of a window through `note`, then look at the file itself or open a second store on
 * it, so that the comparison covers what reached the disk. They share a fixture that gives each
 * test its own folder; the other tests touch no file.
 */
#include "window_places/place.hpp"
#include "window_places/rules.hpp"
#include "window_places/store.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>

namespace fs = std::filesystem;
using namespace velmora::window_places;

namespace {

// Leaves `kwin_x` and `kwin_y` unset, so a test that expects them has to add them itself.
Place place(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
            std::optional<std::int32_t> x, std::optional<std::int32_t> y, bool maximized = false) {
    Place p;
    p.width = width;
    p.height = height;
    p.x = x;
    p.y = y;
    p.maximized = maximized;
    return p;
}

// Carries no size or position, as the plugin reports a maximized window, so the store has to keep
// the geometry it already holds.
Seen seen_maximized() {
    Seen s;
    s.maximized = true;
    return s;
}

// Here `maximized` is false merely because it was not set; the store must not take that as news
// while the window is minimized.
Seen seen_minimized() {
    Seen s;
    s.minimized = true;
    return s;
}

} // namespace

// One bad value anywhere gives no places at all, rather than the places that could still be read.
TEST(WindowPlacesFile, AnythingThatDoesNotFitMakesTheWholeFileAbsent) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The number rows sit on the edges of the types: 4294967295 is the largest width and
    // 4294967296 is one too many, while x runs from -2147483648 to 2147483647. 800.0 and 1e3 are
    // whole in value but written as floats, so they fail. Null is accepted for the optional
    // numbers but not for `maximized`, which has no unset state. The repeated "a" passes because
    // it lies inside an unknown value, not directly in a place.
    const std::vector<Case> cases = {
        {"{}", true},
        {R"({"main":{"width":1280,"height":800,"x":-1920,"y":0,"maximized":true},"prompter":{}})",
         true},
        {R"({"main":{"width":4294967295,"x":-2147483648,"y":2147483647}})", true},
        {R"({"main":{"width":null,"x":null,"kwinX":null,"maximized":false}})", true},
        {R"({"main":{"extra":{"a":1,"a":2},"also":[1,"x"]}})", true},
        {"{\"main\":{}}\n\t ", true},
        {R"({"main":{"width":-1}})", false},
        {R"({"main":{"width":4294967296}})", false},
        {R"({"main":{"x":2147483648}})", false},
        {R"({"main":{"x":-2147483649}})", false},
        {R"({"main":{"x":"10"}})", false},
        {R"({"main":{"width":800.0}})", false},
        {R"({"main":{"width":1e3}})", false},
        {R"({"main":{"maximized":1}})", false},
        {R"({"main":{"maximized":null}})", false},
        {R"({"main":{"kwinY":true}})", false},
        {R"({"main":{"width":800,"width":800}})", false},
        {R"({"main":{"width":800},"prompter":{"y":1,"y":2}})", false},
        {R"({"main":null})", false},
        {R"({"main":[]})", false},
        {"[]", false},
        {"", false},
        {R"({"main":{}} {})", false},
        {R"({"main":{"width":800,}})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_places(c.text).has_value(), c.valid) << c.text;

    // Width is null and "other" is unknown, so neither leaves a trace in the result, and the
    // whole-struct comparison below would show it if one did.
    auto places = parse_places(
        R"({"main":{"width":null,"height":700,"x":-5,"maximized":true,"kwinX":3,"other":1}})");
    ASSERT_TRUE(places);
    Place main;
    main.height = 700;
    main.x = -5;
    main.maximized = true;
    main.kwin_x = 3;
    EXPECT_EQ(places->at("main"), main);
    // Two places under one label: the later one counts, as the reader keeps it.
    EXPECT_EQ(parse_places(R"({"main":{"width":1},"main":{"width":2}})")->at("main").width, 2u);
}

TEST(WindowPlacesFile, PrettyFormWithItsMemberOrder) {
    Places places;
    // The fields are set in a jumbled order on purpose: the order in the text has to come from the
    // writer, not from the assignments.
    Place& main = places["main"];
    main.kwin_y = 4;
    main.maximized = true;
    main.y = 24;
    main.x = -1920;
    main.height = 800;
    main.width = 1280;
    main.kwin_x = 3;
    // A place with nothing set still keeps its label and is written as an empty object.
    places["prompter"] = Place{};
    Place& other = places["zeta"];
    other.width = 640;
    other.maximized = false;
    const std::string text = places_text(places);
    EXPECT_EQ(text, "{\n"
                    "  \"main\": {\n"
                    "    \"width\": 1280,\n"
                    "    \"height\": 800,\n"
                    "    \"x\": -1920,\n"
                    "    \"y\": 24,\n"
                    "    \"maximized\": true,\n"
                    "    \"kwinX\": 3,\n"
                    "    \"kwinY\": 4\n"
                    "  },\n"
                    "  \"prompter\": {},\n"
                    "  \"zeta\": {\n"
                    "    \"width\": 640\n"
                    "  }\n"
                    "}");
    // Reading the text back must give equal places, including the empty one, so nothing is lost
    // between two runs.
    EXPECT_EQ(parse_places(text), places);
    EXPECT_EQ(places_text({}), "{}");
}

// A position counts only if a strip along the window's top, 40 high and as wide as the window,
// lies on one display by at least 80 across and 20 down. Size is judged separately, so a row can
// keep one and lose the other.
TEST(WindowPlacesRules, SizeAndPositionAreRestoredOnlyWhereTheyFit) {
    // The second display lies to the left of the first and starts 100 lower, which leaves a gap
    // above it that belongs to no display.
    const std::vector<Display> displays = {{0, 0, 1920, 1080}, {-1280, 100, 1280, 1024}};
    struct Case {
        const char* what;
        std::optional<std::uint32_t> width, height;
        std::optional<std::int32_t> x, y;
        bool sized, placed;
    };
    const auto max32 = std::numeric_limits<std::int32_t>::max();
    const auto min32 = std::numeric_limits<std::int32_t>::min();
    // With x at -71, a width of 150 reaches to 79, one short of the 80 needed; without a width the
    // strip is taken as 400 wide and reaches to 329. The "too low" row loses its size for a height
    // of 99 but keeps its position, since height plays no part in the strip. In the far left row,
    // -2147483648 plus 4294967295 gives 2147483647, so the strip spans the whole first display,
    // and the sum only comes out right in 64 bits.
    const std::vector<Case> cases = {
        {"ordinary", 1280, 800, 100, 50, true, true},
        {"smallest size", 200, 100, 0, 0, true, true},
        {"too narrow: no size, and a strip of 150", 150, 500, -71, 0, false, false},
        {"no width: a strip of 400", std::nullopt, 500, -71, 0, false, true},
        {"too narrow, strip still on", 150, 500, 1920 - 80, 0, false, true},
        {"too low", 1000, 99, 0, 0, false, true},
        {"no width: strip of 400, 80 across", std::nullopt, std::nullopt, 1920 - 80, 0, false,
         true},
        {"79 across", std::nullopt, std::nullopt, 1920 - 79, 0, false, false},
        {"80 across from the left", 400, 300, -320, -10, true, true},
        {"79 across from the left", 400, 300, -321, -10, true, false},
        {"20 down", 400, 300, 500, 1080 - 20, true, true},
        {"19 down", 400, 300, 500, 1080 - 19, true, false},
        {"above the top by 20", 400, 300, 500, -20, true, true},
        {"above the top by 21", 400, 300, 500, -21, true, false},
        {"on the display to the left", 800, 600, -1000, 300, true, true},
        {"in the gap above the left display", 800, 600, -1000, 0, true, false},
        {"off every display", 800, 600, 5000, 5000, true, false},
        {"x without y", 800, 600, 100, std::nullopt, true, false},
        {"far left, wider than any int32", std::numeric_limits<std::uint32_t>::max(), 600, min32, 0,
         true, true},
        {"far right", std::numeric_limits<std::uint32_t>::max(), 600, max32, max32, true, false},
    };
    for (const auto& c : cases) {
        const Restore r = plan_restore(place(c.width, c.height, c.x, c.y), displays);
        EXPECT_EQ(r.size.has_value(), c.sized) << c.what;
        EXPECT_EQ(r.position.has_value(), c.placed) << c.what;
        EXPECT_FALSE(r.maximize);
    }
    // This position would fit on the first display above; it is dropped only because there is no
    // list to check it against. Maximizing needs no display and still goes ahead.
    Place p;
    p.x = 10;
    p.y = 10;
    p.maximized = true;
    EXPECT_FALSE(plan_restore(p, std::nullopt).position) << "displays couldn't be listed";
    EXPECT_TRUE(plan_restore(p, std::nullopt).maximize);
}

// Only the parameter's name matters, so "fullscreen=0" counts as well. Names are compared after
// decoding, where "%73" is "s", and have to match in full. Text after "#" is not part of the
// query, even if it contains a "?".
TEST(WindowPlacesRules, TheFullScreenPrompterIsKnownByItsQuery) {
    struct Case {
        const char* url;
        bool fullscreen;
    };
    for (auto c : std::vector<Case>{{"app://localhost/index.html?fullscreen=1", true},
                                    {"app://localhost/index.html?fullscreen", true},
                                    {"app://localhost/index.html?fullscreen=", true},
                                    {"app://localhost/index.html?a=1&fullscreen=0#x", true},
                                    {"app://localhost/index.html?full%73creen=1", true},
                                    {"app://localhost/index.html?fullscreenx=1", false},
                                    {"app://localhost/index.html?x=fullscreen", false},
                                    {"app://localhost/index.html#?fullscreen", false},
                                    {"app://localhost/fullscreen", false},
                                    {"", false}})
        EXPECT_EQ(asks_for_fullscreen(c.url), c.fullscreen) << c.url;
}

// Hands each test a path whose "config" folder does not exist yet, so a store that writes without
// `put` having run has to create the folder itself.
class WindowPlacesStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs that happen at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() /
              ("velmora-places-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        file = dir / "config" / "window-places.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A missing file reads as an empty string, so tests that care about the difference ask
    // `fs::exists`.
    std::string read() const {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void put(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // What is seen of a window that is neither maximized nor minimized, the one state that brings
    // new geometry.
    static Seen normal(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
        Seen s;
        s.size = std::pair(w, h);
        s.position = std::pair(x, y);
        return s;
    }

    fs::path dir, file;
};

TEST_F(WindowPlacesStore, WrittenOnlyWhenAskedAndSomethingChanged) {
    Store store(file);
    EXPECT_TRUE(store.places().empty());
    store.note("main", normal(1280, 800, 10, 20), false);
    EXPECT_FALSE(fs::exists(file)) << "moves and resizes stay in memory";
    store.note("main", normal(1280, 800, 10, 20), true);
    EXPECT_EQ(read(),
              "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 800,\n    \"x\": 10,\n"
              "    \"y\": 20\n  }\n}");
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    // With the file gone, a needless write would show up as the file coming back.
    fs::remove(file);
    store.note("main", normal(1280, 800, 10, 20), true);
    EXPECT_FALSE(fs::exists(file)) << "nothing changed since the last write";

    // Maximized, then closed: the last normal geometry stays, with maximized.
    store.note("main", seen_maximized(), false);
    // The same state as in the call before, yet it has to be written: what counts is a change
    // since the last write, not since the last note.
    store.note("main", seen_maximized(), true);
    EXPECT_EQ(Store(file).places().at("main"), place(1280, 800, 10, 20, true));

    // Closed while minimized: maximized stays as it was.
    store.note("main", seen_minimized(), true);
    // `seen_minimized` says false for `maximized`, so a store that copied the flag would fail
    // here.
    EXPECT_TRUE(Store(file).places().at("main").maximized);

    // A window closed before anything was noted of it still gets its place.
    store.note("prompter", normal(640, 480, -600, 0), true);
    EXPECT_EQ(Store(file).places().at("prompter"), place(640, 480, -600, 0));
}

TEST_F(WindowPlacesStore, AnInvalidFileIsIgnoredWholeAndReplaced) {
    // Only the prompter's x is wrong, being a string, but the good place of `main` goes with it.
    put(R"({"main":{"width":1280,"height":800},"prompter":{"x":"10","y":4}})");
    Store store(file);
    EXPECT_TRUE(store.places().empty());
    store.note("main", normal(900, 700, 1, 2), true);
    // One place, not two: the prompter's entry from the invalid file must not find its way back
    // in.
    EXPECT_EQ(Store(file).places().size(), 1u);
}

TEST_F(WindowPlacesStore, ValuesNobodyUsesAreWrittenBackUnchanged) {
    put(R"({"main":{"kwinX":-7,"kwinY":12,"width":300,"height":300},"old":{"x":1,"y":1}})");
    Store store(file);
    // Only `main` is noted, so its old size is replaced while "old", a label with no window here,
    // has to survive the rewrite.
    store.note("main", normal(1000, 700, 5, 6), true);
    auto places = Store(file).places();
    Place main = place(1000, 700, 5, 6);
    main.kwin_x = -7;
    main.kwin_y = 12;
    EXPECT_EQ(places.at("main"), main);
    EXPECT_EQ(places.at("old"), place(std::nullopt, std::nullopt, 1, 1));
}

TEST_F(WindowPlacesStore, AFailedWriteLeavesTheFileAsItWas) {
    put(R"({"main":{"width":300,"height":300}})");
    // A folder where the temporary file should go: the write fails before the rename.
    fs::create_directories(file.string() + ".tmp");
    Store store(file);
    // The noted size differs from the one in the file, so a write is really attempted.
    store.note("main", normal(1000, 700, 5, 6), true);
    EXPECT_EQ(read(), R"({"main":{"width":300,"height":300}})");
}
