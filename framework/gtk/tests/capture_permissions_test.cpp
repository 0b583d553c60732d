/*
 * Runs a table of page addresses through is_own_page_uri, which must accept only the app scheme
 * with exactly the host localhost.
 */
#include "capture_permissions.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CapturePermissions, OnlyTheProgramsOwnPagesMayCapture) {
    struct Case {
        const char* uri;
        bool own;
    };
    // The longer host and the address inside a path would pass a plain text search; null must be
    // refused without a crash.
    for (const auto& c : std::initializer_list<Case>{
             {"app://localhost/index.html", true},
             {"app://localhost/", true},
             {"app://localhost.example.com/index.html", false},
             {"app://other/index.html", false},
             {"http://127.0.0.1:8080/index.html", false},
             {"https://example.com/app://localhost/", false},
             {"about:blank", false},
             {"", false},
             {nullptr, false},
         })
        EXPECT_EQ(fw::gtk::is_own_page_uri(c.uri), c.own) << (c.uri ? c.uri : "(none)");
}

} // namespace
