// The service's rules, called in-process on SQLite with a clock the tests set.
#include "crypto.hpp"
#include "service.hpp"
#include "test_database.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace cloud {
namespace {

namespace fs = std::filesystem;

// Tests accounts, sessions, two-step and provider sign-in, mailed codes, pictures and web pages by
// handing requests directly to a service. start() lays out a folder with a small web build and
// creates the service on it, with its database and mail outbox there too. Requests go through
// call(), which gives back an Answer with status, parsed body and session token, and also keeps
// each body so that one test can search them for secrets. The helpers build on each other:
// sign_up() yields a token, program() turns it into headers, pending_token() and second_step()
// complete a two-step sign-in.
struct Answer {
    unsigned status = 0;
    json body;
    std::string token; // set-auth-token
    Response raw;
    // A missing header reads as an empty string, which the tests use to check that none was sent.
    std::string header(const char* name) const {
        auto it = raw.find(name);
        return it == raw.end() ? "" : std::string(it->value());
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A multiple of 30, so the clock starts exactly on a boundary between authenticator codes and a
// shift of 30 seconds leads to the next one.
constexpr std::int64_t start_time = 1'800'000'000;

// The cast to unsigned char is needed because tolower() is undefined for negative values.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override {
        service.reset();
        fs::remove_all(folder);
    }

    // Also restarts a running service: the folder stays, so accounts from before are still there,
    // while the clock goes back to start_time.
    void start(bool mail = true, const std::string& min_version = "") {
        service.reset();
        if (folder.empty())
            folder = testing::temp_folder("service");
        Config c;
        c.data_dir = folder;
        c.database = folder + "/cloud.sqlite3";
        c.objects_dir = folder + "/objects";
        c.secret_key_file = folder + "/service.key";
        // An empty outbox path is how a test gets a service without mail.
        c.mail_outbox = mail ? folder + "/outbox" : "";
        c.web_dir = folder + "/web";
        c.admins = {"op@example.com"};
        c.min_version = min_version;
        c.update_url = "https://example.com/update";
        // Taken from the member as it is now, so a test fills providers first and then calls
        // start() again.
        c.providers = providers;
        fs::create_directories(folder + "/web/assets");
        std::ofstream(folder + "/web/index.html")
            << "<html><script>window.x=1</script><script src=\"/assets/a.js\"></script></html>";
        std::ofstream(folder + "/web/assets/a.js") << "console.log(1)";
        // Lies next to the web folder, one level above what may be served, as the target of the
        // paths with dots.
        std::ofstream(folder + "/secret.txt") << "not served";
        service = std::make_unique<Service>(c);
        service->fix_clock(start_time);
    }

    Answer call(const std::string& method, const std::string& target, const json& body = nullptr,
                const Headers& headers = {}) {
        Request request{http::string_to_verb(method), target, 11};
        request.set(http::field::host, "127.0.0.1:8787");
        for (const auto& [name, value] : headers)
            request.set(name, value);
        // Null means no body and no content type at all; tests that want an empty JSON object pass
        // json::object().
        if (!body.is_null()) {
            request.set(http::field::content_type, "application/json");
            request.body() = body.dump();
        }
        request.prepare_payload();
        Answer a;
        a.raw = service->handle(request, "127.0.0.1");
        a.status = a.raw.result_int();
        a.token = a.header("set-auth-token");
        if (a.header("Content-Type") == "application/json")
            a.body = json::parse(a.raw.body());
        // Kept for the test that searches answers for secrets; a request sent around call() would
        // escape that search.
        bodies.push_back(a.raw.body());
        return a;
    }

    static Headers program(const std::string& token = "") {
        Headers h = {{"X-Velmora-Version", "0.1.16"}, {"Origin", "app://localhost"}};
        if (!token.empty())
            h.emplace_back("Authorization", "Bearer " + token);
        return h;
    }

    std::string sign_up(const std::string& email, const std::string& password = "password1") {
        auto a = call("POST", "/api/auth/sign-up/email",
                      {{"name", "Someone"}, {"email", email}, {"password", password}}, program());
        EXPECT_EQ(a.status, 200u) << a.raw.body();
        EXPECT_FALSE(a.token.empty());
        return a.token;
    }

    std::string user_id(const std::string& token) {
        return call("GET", "/v1/me", nullptr, program(token)).body["user"]["userId"];
    }

    // Turns two-step sign-in on and answers the secret and the backup codes.
    std::pair<std::string, std::vector<std::string>> turn_on_two_step(const std::string& token) {
        auto on = call("POST", "/api/auth/two-factor/enable", {{"password", "password1"}},
                       program(token));
        EXPECT_EQ(on.status, 200u) << on.raw.body();
        std::string uri = on.body["totpURI"];
        // Steps over the 7 characters of "secret=". The value runs to the next "&"; if there is
        // none, substr() simply takes the rest.
        auto at = uri.find("secret=") + 7;
        // The address carries the key in base32, while code_now() needs the decoded bytes.
        std::string secret = *crypto::base32_decode(uri.substr(at, uri.find('&', at) - at));
        // Two-step sign-in is confirmed with a code made from the new secret. Callers move the
        // clock 30 seconds on before they sign in, because a code works once.
        auto confirm = call("POST", "/api/auth/two-factor/verify-totp",
                            {{"code", code_now(secret)}}, program(token));
        EXPECT_EQ(confirm.status, 200u) << confirm.raw.body();
        return {secret, on.body["backupCodes"].get<std::vector<std::string>>()};
    }

    // Authenticator codes change with each 30-second step: at start_time the step is 60000000, and
    // 29 seconds later it still is.
    std::string code_now(const std::string& secret) {
        return crypto::totp(secret, service->now() / 30);
    }

    // With two-step sign-in on, the right password alone gives no session, only a token that
    // stands for the half-finished sign-in.
    std::string pending_token(const std::string& email) {
        auto a = call("POST", "/api/auth/sign-in/email",
                      {{"email", email}, {"password", "password1"}}, program());
        EXPECT_EQ(a.body.value("twoFactorRedirect", false), true) << a.raw.body();
        EXPECT_TRUE(a.token.empty());
        return a.body["twoFactorToken"];
    }

    // The half-finished sign-in travels in its own header, where other calls would have
    // Authorization.
    Answer second_step(const std::string& pending, const std::string& code, bool backup = false) {
        Headers h = program();
        h.emplace_back("X-Velmora-Two-Factor", pending);
        return call("POST",
                    backup ? "/api/auth/two-factor/verify-backup-code"
                           : "/api/auth/two-factor/verify-totp",
                    {{"code", code}}, h);
    }

    std::string latest_code(const std::string& to) {
        std::string code;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder + "/outbox"))
            files.push_back(entry.path());
        // Directory order is unspecified, so the files are sorted by name and the last match wins.
        // This relies on names that sort in the order of sending. With no mail to this address the
        // result is empty.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            json mail = json::parse(std::ifstream(file));
            if (mail["to"] == to)
                code = mail["code"];
        }
        return code;
    }

    std::vector<Provider> providers;
    std::string folder;
    std::unique_ptr<Service> service;
    std::vector<std::string> bodies;
};

TEST_F(ServiceTest, HealthCorsAndTheHeadersEveryAnswerCarries) {
    auto health = call("GET", "/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body["ok"], true);

    // A preflight is answered without any sign-in, although the same path asks for one otherwise.
    auto preflight =
        call("OPTIONS", "/v1/me", nullptr,
             {{"Origin", "app://localhost"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 204u);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"),
              "Authorization, Content-Type, X-Velmora-Version, X-Velmora-Two-Factor");
    EXPECT_EQ(preflight.header("Access-Control-Expose-Headers"), "set-auth-token, ETag");

    // An unknown origin gets no permission header, so a browser keeps the answer from the page;
    // the request itself still gets the normal 401.
    auto stranger = call("GET", "/v1/me", nullptr, {{"Origin", "https://evil.example"}});
    EXPECT_EQ(stranger.header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(stranger.status, 401u);
    EXPECT_EQ(stranger.body["error"], "unauthorized");
    EXPECT_FALSE(stranger.body["message"].get<std::string>().empty());

    for (const auto& a : {health, preflight, stranger, call("GET", "/library")}) {
        EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer");
    }
    // Unknown paths under /v1 get a JSON error, while an unknown page path gets the entry page.
    auto missing = call("GET", "/v1/no-such-thing");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body["error"], "not_found");
}

TEST_F(ServiceTest, TheWebBuildWithPageRoutesFallingBackToTheEntryPage) {
    // Only index.html exists, so the query must be ignored and the deep route must lead to the
    // same page.
    for (const char* page : {"/", "/app-sign-in?code=x", "/library/deep/route"}) {
        auto a = call("GET", page);
        EXPECT_EQ(a.status, 200u) << page;
        EXPECT_NE(a.raw.body().find("window.x=1"), std::string::npos) << page;
        // The entry page's own inline script is admitted by its hash, nothing else inline.
        std::string policy = a.header("Content-Security-Policy");
        EXPECT_NE(policy.find("'sha256-"), std::string::npos);
        EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
    }
    auto script = call("GET", "/assets/a.js");
    EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(script.header("Cache-Control").find("immutable"), std::string::npos);
    // Paths that climb out of the web folder, plainly or percent-encoded, must not reach
    // secret.txt. A missing asset also gets 404 and not the entry page, which a browser would
    // otherwise take for a script.
    for (const char* outside : {"/../secret.txt", "/%2e%2e/secret.txt", "/assets/missing.js",
                                "/.hidden", "/assets/../../secret.txt"})
        EXPECT_EQ(call("GET", outside).status, 404u) << outside;
    EXPECT_EQ(call("POST", "/library").status, 405u);
}

TEST_F(ServiceTest, AnOldProgramIsToldToUpdate) {
    // program() sends 0.1.16, which is older than 0.2.0.
    start(true, "0.2.0");
    auto old = call("GET", "/v1/me", nullptr, program());
    EXPECT_EQ(old.status, 426u);
    EXPECT_EQ(old.body["minVersion"], "0.2.0");
    EXPECT_EQ(old.body["updateUrl"], "https://example.com/update");
    EXPECT_EQ(old.body["error"], "update_required");
    // The health check is exempt from the version rule.
    EXPECT_EQ(call("GET", "/health", nullptr, program()).status, 200u);
    // Pages in a browser send no version and pass.
    EXPECT_EQ(call("GET", "/v1/me").status, 401u);
    // Version parts compare as numbers: 10 is more than 2, although "0.10.0" sorts before "0.2.0"
    // as text. The 401 shows the version was accepted and only the sign-in is missing.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, {{"X-Velmora-Version", "0.10.0"}}).status, 401u);
}

TEST_F(ServiceTest, SignUpSignInAndSignOutWithTheProgramsToken) {
    // Mixed case matters here: the address is kept in lower case, and the second sign-up and the
    // later sign-in must find the same account.
    std::string token = sign_up("Ann@Example.com");
    auto me = call("GET", "/v1/me", nullptr, program(token));
    EXPECT_EQ(me.status, 200u);
    EXPECT_EQ(me.body["user"]["email"], "ann@example.com");
    EXPECT_EQ(me.body["user"]["name"], "Someone");
    EXPECT_EQ(me.body["user"]["twoFactor"], false);
    EXPECT_EQ(me.body["mustAgree"], true);
    // True because this service can send mail; without an outbox it is false.
    EXPECT_EQ(me.body["mustConfirmEmail"], true);
    EXPECT_EQ(me.body["admin"], false);
    EXPECT_FALSE(me.body.contains("impersonatedBy"));

    auto again =
        call("POST", "/api/auth/sign-up/email",
             {{"name", "A"}, {"email", "ann@example.com"}, {"password", "password1"}}, program());
    EXPECT_EQ(again.status, 422u);
    EXPECT_EQ(call("POST", "/api/auth/sign-up/email",
                   {{"name", "A"}, {"email", "b@example.com"}, {"password", "short"}}, program())
                  .body["error"],
              "PASSWORD_TOO_SHORT");

    auto wrong = call("POST", "/api/auth/sign-in/email",
                      {{"email", "ann@example.com"}, {"password", "password2"}}, program());
    EXPECT_EQ(wrong.status, 401u);
    EXPECT_TRUE(wrong.token.empty());
    auto unknown = call("POST", "/api/auth/sign-in/email",
                        {{"email", "nobody@example.com"}, {"password", "password1"}}, program());
    // The same body for an unknown address and a wrong password, so the answer doesn't tell which
    // addresses have accounts.
    EXPECT_EQ(unknown.body, wrong.body);

    auto in = call("POST", "/api/auth/sign-in/email",
                   {{"email", "ANN@example.com"}, {"password", "password1"}}, program());
    EXPECT_EQ(in.status, 200u);
    ASSERT_EQ(in.token.size(), 43u);
    // Signing out ends this session alone; the one from sign-up goes on working.
    EXPECT_EQ(call("POST", "/api/auth/sign-out", json::object(), program(in.token)).status, 200u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(in.token)).status, 401u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(token)).status, 200u);
}

TEST_F(ServiceTest, APasswordChangeSignsOutEveryOtherSession) {
    std::string here = sign_up("ann@example.com");
    std::string there = call("POST", "/api/auth/sign-in/email",
                             {{"email", "ann@example.com"}, {"password", "password1"}}, program())
                            .token;
    auto wrong = call("POST", "/api/auth/change-password",
                      {{"currentPassword", "password2"},
                       {"newPassword", "password3"},
                       {"revokeOtherSessions", true}},
                      program(here));
    EXPECT_EQ(wrong.body["error"], "INVALID_PASSWORD");
    EXPECT_EQ(call("POST", "/api/auth/change-password",
                   {{"currentPassword", "password1"}, {"newPassword", "short"}}, program(here))
                  .body["error"],
              "PASSWORD_TOO_SHORT");
    auto changed = call("POST", "/api/auth/change-password",
                        {{"currentPassword", "password1"},
                         {"newPassword", "password3"},
                         {"revokeOtherSessions", true}},
                        program(here));
    EXPECT_EQ(changed.status, 200u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(here)).status, 200u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(there)).status, 401u);
    // Spaces around the name are cut off before it is kept.
    EXPECT_EQ(call("POST", "/api/auth/update-user", {{"name", "  Ann B  "}}, program(here)).status,
              200u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(here)).body["user"]["name"], "Ann B");
    EXPECT_EQ(call("POST", "/api/auth/sign-in/email",
                   {{"email", "ann@example.com"}, {"password", "password3"}}, program())
                  .status,
              200u);
}

TEST_F(ServiceTest, PageSessionsAreHttpOnlyCookiesAndWriteOnlyFromTheServicesOwnPages) {
    // The service's own origin and no version header mark this as a page in a browser, so the
    // session comes as a cookie and set-auth-token is absent.
    auto up = call("POST", "/api/auth/sign-up/email",
                   {{"name", "Web"}, {"email", "web@example.com"}, {"password", "password1"}},
                   {{"Origin", "http://127.0.0.1:8787"}});
    EXPECT_EQ(up.status, 200u);
    EXPECT_TRUE(up.token.empty());
    std::string cookie = up.header("Set-Cookie");
    EXPECT_TRUE(cookie.starts_with("velmora_session="));
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos); // plain HTTP on loopback
    // Only the name=value part goes back, as a browser would send it; the attributes after the
    // semicolon are for the browser.
    std::string session = cookie.substr(0, cookie.find(';'));

    // A browser may attach the cookie to a request that another site started, so it is enough for
    // reading, but a write must also name the service's own origin. A missing origin is refused
    // like a foreign one.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, {{"Cookie", session}}).status, 200u);
    EXPECT_EQ(call("POST", "/v1/me/policy", json::object(), {{"Cookie", session}}).status, 403u);
    EXPECT_EQ(call("POST", "/v1/me/policy", json::object(),
                   {{"Cookie", session}, {"Origin", "https://evil.example"}})
                  .status,
              403u);
    EXPECT_EQ(call("POST", "/v1/me/policy", json::object(),
                   {{"Cookie", session}, {"Origin", "http://127.0.0.1:8787"}})
                  .status,
              200u);
}

TEST_F(ServiceTest, AccessTableOfEndpointsAndTokens) {
    std::string ann = sign_up("ann@example.com");
    std::string bob = sign_up("bob@example.com");
    std::string op = sign_up("op@example.com");
    // A configured address makes an operator only once it is confirmed.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(op)).body["admin"], false);
    // The address is in the configured list but not confirmed, so the operator's rights aren't
    // there yet.
    EXPECT_EQ(call("POST", "/v1/admin/users/" + user_id(ann) + "/impersonate", json::object(),
                   program(op))
                  .status,
              403u);
    service->store().set_email_verified(user_id(op));
    // A second session for ann, signed out right away; her first one stays good for the checks
    // below.
    std::string revoked = call("POST", "/api/auth/sign-in/email",
                               {{"email", "ann@example.com"}, {"password", "password1"}}, program())
                              .token;
    call("POST", "/api/auth/sign-out", json::object(), program(revoked));
    std::string bob_id = user_id(bob);
    auto view = call("POST", "/v1/admin/users/" + user_id(ann) + "/impersonate", json::object(),
                     program(op));
    ASSERT_EQ(view.status, 200u);
    std::string impersonation = view.body["token"];

    // One request with the two groups of callers it may be closed to; callers without a valid
    // token are refused on each.
    struct Endpoint {
        const char* method;
        std::string path;
        json body;
        bool owner_only; // refused to an operator's view-as token
        bool operators;  // refused to anyone but an operator
    };
    // Every call made from this table is expected to be refused, so nothing is changed and even
    // DELETE /v1/me can stand in the middle. The endpoints open to a view-as token are not called
    // with one in the loop; reading the account that way is checked after it.
    const std::vector<Endpoint> endpoints = {
        {"GET", "/v1/me", nullptr, false, false},
        {"GET", "/v1/me/picture", nullptr, false, false},
        {"GET", "/v1/me/export", nullptr, true, false},
        {"POST", "/v1/me/policy", json::object(), true, false},
        {"DELETE", "/v1/me", nullptr, true, false},
        {"POST", "/api/auth/update-user", {{"name", "X"}}, true, false},
        {"PUT", "/v1/me/picture", {{"picture", "data:image/webp;base64,AAAA"}}, true, false},
        {"DELETE", "/v1/me/picture", nullptr, true, false},
        {"POST", "/v1/links", {{"manifestObjectId", "0"}}, true, false},
        {"POST", "/v1/uploads", {{"name", "a"}, {"size", 1}}, true, false},
        {"POST",
         "/api/auth/change-password",
         {{"currentPassword", "password1"}, {"newPassword", "password9"}},
         true,
         false},
        {"POST", "/api/auth/two-factor/enable", {{"password", "password1"}}, true, false},
        {"POST", "/api/auth/two-factor/disable", {{"password", "password1"}}, true, false},
        {"POST",
         "/api/auth/two-factor/generate-backup-codes",
         {{"password", "password1"}},
         true,
         false},
        {"POST",
         "/api/auth/email-otp/request-email-change",
         {{"newEmail", "new@example.com"}, {"otp", "123456"}},
         true,
         false},
        {"POST",
         "/api/auth/email-otp/change-email",
         {{"newEmail", "new@example.com"}, {"otp", "123456"}},
         true,
         false},
        {"POST", "/v1/admin/users/" + bob_id + "/impersonate", json::object(), true, true},
    };
    // Expired: made now, used after its lifetime.
    std::string expired = call("POST", "/api/auth/sign-in/email",
                               {{"email", "bob@example.com"}, {"password", "password1"}}, program())
                              .token;
    for (const auto& e : endpoints) {
        SCOPED_TRACE(std::string(e.method) + " " + e.path);
        EXPECT_EQ(call(e.method, e.path, e.body, program()).status, 401u);
        EXPECT_EQ(call(e.method, e.path, e.body, program("not-a-token")).status, 401u);
        EXPECT_EQ(call(e.method, e.path, e.body, program(revoked)).status, 401u);
        // Past the lifetime and back again by the same amount, so the sessions used in the next
        // lines and rows are still valid.
        service->shift_clock(session_lifetime + 1);
        EXPECT_EQ(call(e.method, e.path, e.body, program(expired)).status, 401u);
        service->shift_clock(-session_lifetime - 1);
        if (e.owner_only) {
            // 403 and not 401: the token is known, but it may only look.
            EXPECT_EQ(call(e.method, e.path, e.body, program(impersonation)).status, 403u);
        }
        if (e.operators) {
            // ann is signed in with her own account, so what she lacks is the operator's role.
            EXPECT_EQ(call(e.method, e.path, e.body, program(ann)).status, 403u);
        }
    }
    // The view-as token reads the user's account, marked as such, and can't outlive its end.
    auto seen = call("GET", "/v1/me", nullptr, program(impersonation));
    EXPECT_EQ(seen.body["user"]["email"], "ann@example.com");
    EXPECT_EQ(seen.body["impersonatedBy"]["userId"], user_id(op));
    // False although an operator is behind the token: it answers as ann's account does.
    EXPECT_EQ(seen.body["admin"], false);
    EXPECT_EQ(call("POST", "/v1/impersonation/end", json::object(), program(impersonation)).status,
              200u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(impersonation)).status, 401u);
    // The log hangs on the account that was viewed. Its two entries show that the attempt refused
    // earlier left none.
    auto log = service->store().audit_of(user_id(ann));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].action, "impersonate.start");
    EXPECT_EQ(log[1].action, "impersonate.end");
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(op)).body["admin"], true);
}

TEST_F(ServiceTest, TwoStepSignInWithCodesBackupCodesAndItsLimits) {
    std::string token = sign_up("ann@example.com");
    auto [secret, backups] = turn_on_two_step(token);
    ASSERT_EQ(backups.size(), 10u);
    for (const auto& code : backups) {
        EXPECT_EQ(code.size(), 11u);
        EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"),
                  std::string::npos);
    }
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(token)).body["user"]["twoFactor"], true);
    EXPECT_EQ(
        call("POST", "/api/auth/two-factor/enable", {{"password", "password1"}}, program(token))
            .body["error"],
        "TOTP_ALREADY_ENABLED");

    // A code from the authenticator signs in; the same code can't be used twice.
    service->shift_clock(30);
    std::string pending = pending_token("ann@example.com");
    // A wrong code leaves the half-finished sign-in open for another try.
    auto bad = second_step(pending, "000000");
    EXPECT_EQ(bad.status, 401u);
    EXPECT_EQ(bad.body["error"], "INVALID_CODE");
    std::string code = code_now(secret);
    // Typed in two groups, as "123 456"; the space is ignored.
    auto in = second_step(pending, code.substr(0, 3) + " " + code.substr(3));
    EXPECT_EQ(in.status, 200u) << in.raw.body();
    EXPECT_EQ(in.token.size(), 43u);
    // The success used up this sign-in, so its token is what gets refused here.
    EXPECT_EQ(second_step(pending, code).body["error"], "INVALID_TWO_FACTOR_COOKIE");
    // A new sign-in, but still in the same 30-second step: the code itself is spent.
    EXPECT_EQ(second_step(pending_token("ann@example.com"), code).body["error"], "INVALID_CODE");

    // A backup code works once, typed in any case.
    service->shift_clock(30);
    auto backup = second_step(pending_token("ann@example.com"), lower(backups[0]), true);
    EXPECT_EQ(backup.status, 200u) << backup.raw.body();
    // Typed in capitals this time, and still recognised as the one used in lower case.
    auto reused = second_step(pending_token("ann@example.com"), backups[0], true);
    EXPECT_EQ(reused.body["error"], "INVALID_BACKUP_CODE");

    // More than five tries within ten seconds: 429, whatever the code.
    service->shift_clock(60);
    std::string burst = pending_token("ann@example.com");
    // Fills the limit of five; all six tries happen at one moment of the fixed clock.
    for (int i = 0; i < 5; ++i)
        second_step(burst, "111111");
    EXPECT_EQ(second_step(burst, code_now(secret)).status, 429u);
    // After the window, the sixth try on one sign-in asks for a new sign-in.
    service->shift_clock(10);
    EXPECT_EQ(second_step(burst, code_now(secret)).body["error"],
              "TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE");

    // Ten wrong codes within 15 minutes lock the account for 15 minutes, even with a right code
    // or password.
    service->shift_clock(10);
    // A new sign-in has its own count of tries, but the wrong codes of the account add up across
    // sign-ins.
    std::string more = pending_token("ann@example.com");
    for (int i = 0; i < 3; ++i)
        second_step(more, "222222");
    // The tenth wrong code since the last successful sign-in: one spent backup code, five 111111
    // and four 222222. It is itself answered with the lock.
    auto locked = second_step(more, "222222");
    EXPECT_EQ(locked.status, 403u);
    EXPECT_EQ(locked.body["error"], "ACCOUNT_TEMPORARILY_LOCKED");
    auto password = call("POST", "/api/auth/sign-in/email",
                         {{"email", "ann@example.com"}, {"password", "password1"}}, program());
    EXPECT_EQ(password.body["error"], "ACCOUNT_TEMPORARILY_LOCKED");
    // Exactly the 900 seconds of the lock, after which sign-in works again.
    service->shift_clock(15 * 60);
    EXPECT_EQ(second_step(pending_token("ann@example.com"), code_now(secret)).status, 200u);

    // Turning it off needs the password and a fresh sign-in.
    service->shift_clock(session_fresh_for);
    auto stale =
        call("POST", "/api/auth/two-factor/disable", {{"password", "password1"}}, program(token));
    EXPECT_EQ(stale.body["error"], "SESSION_NOT_FRESH");
    // A new sign-in makes a fresh session, which leaves the password as the only thing to check.
    auto fresh = second_step(pending_token("ann@example.com"), code_now(secret)).token;
    EXPECT_EQ(
        call("POST", "/api/auth/two-factor/disable", {{"password", "nope-nope"}}, program(fresh))
            .body["error"],
        "INVALID_PASSWORD");
    EXPECT_EQ(
        call("POST", "/api/auth/two-factor/disable", {{"password", "password1"}}, program(fresh))
            .status,
        200u);
    EXPECT_EQ(call("POST", "/api/auth/sign-in/email",
                   {{"email", "ann@example.com"}, {"password", "password1"}}, program())
                  .token.size(),
              43u);
}

TEST_F(ServiceTest, TheProgramsTokenIsReplacedAsItAges) {
    std::string token = sign_up("ann@example.com");
    service->shift_clock(session_rotate_after + 1);
    // The request is served with the old token, and the replacement comes along in set-auth-token.
    // The program must store it, since the old one works only for the grace period.
    auto rotated = call("GET", "/v1/me", nullptr, program(token));
    EXPECT_EQ(rotated.status, 200u);
    ASSERT_EQ(rotated.token.size(), 43u);
    EXPECT_NE(rotated.token, token);
    // The new token counts its age from the replacement, so it isn't replaced again.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(rotated.token)).token, "");
    // A request already under way with the old token still works, and doesn't rotate it again.
    auto late = call("GET", "/v1/me", nullptr, program(token));
    EXPECT_EQ(late.status, 200u);
    EXPECT_EQ(late.token, "");
    // One second past the grace period the old token is dead, while its replacement goes on.
    service->shift_clock(session_rotate_grace + 1);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(token)).status, 401u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(rotated.token)).status, 200u);
}

TEST_F(ServiceTest, AppSignInCodesNeedTheirVerifierAndWorkOnceWithinFiveMinutes) {
    std::string token = sign_up("ann@example.com");
    std::string user = user_id(token);
    // The program keeps the verifier and shows only its hash, the challenge. Whoever redeems a
    // code has to present the verifier whose SHA-256 matches.
    std::string verifier = crypto::random_token();
    std::string challenge = crypto::base64url(crypto::sha256(verifier));
    // Puts a code straight into the store, without a provider's pages. The store is given its
    // hash, not the code, and an end 300 seconds from now.
    auto put = [&](const std::string& code) {
        service->store().put_app_code(crypto::sha256_hex(code),
                                      {user, challenge, service->now() + 300});
    };
    auto redeem = [&](const std::string& code, const std::string& v) {
        return call("POST", "/api/auth/app-sign-in/redeem", {{"code", code}, {"verifier", v}},
                    program());
    };
    put("code-1");
    auto mismatch = redeem("code-1", crypto::random_token());
    EXPECT_EQ(mismatch.status, 400u);
    EXPECT_TRUE(mismatch.token.empty());
    // A wrong verifier used the code up.
    EXPECT_EQ(redeem("code-1", verifier).status, 400u);

    put("code-2");
    auto good = redeem("code-2", verifier);
    EXPECT_EQ(good.status, 200u);
    EXPECT_EQ(good.token.size(), 43u);
    EXPECT_EQ(good.body["user"]["userId"], user);
    EXPECT_EQ(redeem("code-2", verifier).status, 400u);

    put("code-3");
    // One second past the 300 that put() allows.
    service->shift_clock(301);
    EXPECT_EQ(redeem("code-3", verifier).status, 400u);

    // The start page checks the provider and the challenge before anything else.
    auto unknown = call("GET", "/api/auth/app-sign-in/start?provider=nope&challenge=" + challenge);
    // A browser opens this address, so the error comes as a redirect to a page and not as JSON.
    EXPECT_EQ(unknown.status, 302u);
    EXPECT_TRUE(unknown.header("Location").starts_with("/app-sign-in?error=unknown_provider"));
}

TEST_F(ServiceTest, ReturnAddressesOfProviderSignInStayOnTheService) {
    Provider google;
    google.name = "google";
    google.authorize_url = "https://accounts.example/authorize";
    google.token_url = "https://accounts.example/token";
    google.userinfo_url = "https://accounts.example/userinfo";
    google.client_id = "client";
    providers = {google};
    start();
    EXPECT_EQ(call("GET", "/v1/sign-in/options").body["social"], json::array({"google"}));
    // Ways to leave the service: another site, an address without a scheme, a backslash that
    // browsers read as a slash, and a host that merely begins with the service's address. The last
    // one would pass a plain comparison of beginnings.
    for (const char* callback : {"https://evil.example/", "//evil.example/x", "/\\evil.example",
                                 "http://127.0.0.1:8787.evil.example/"}) {
        auto a = call("POST", "/api/auth/sign-in/social",
                      {{"provider", "google"}, {"callbackURL", callback}});
        EXPECT_EQ(a.status, 400u) << callback;
        // The same address as the error return, next to a good callbackURL, so it has to be
        // refused on its own account.
        EXPECT_EQ(
            call("POST", "/api/auth/sign-in/social",
                 {{"provider", "google"}, {"callbackURL", "/"}, {"errorCallbackURL", callback}})
                .status,
            400u)
            << callback;
    }
    // Full addresses are fine when scheme, host and port are the service's own.
    auto good = call("POST", "/api/auth/sign-in/social",
                     {{"provider", "google"},
                      {"callbackURL", "http://127.0.0.1:8787/library?signin=done"},
                      {"errorCallbackURL", "http://127.0.0.1:8787/?signin=error"}});
    EXPECT_EQ(good.status, 200u);
    std::string url = good.body["url"];
    EXPECT_TRUE(url.starts_with("https://accounts.example/authorize?response_type=code"));
    // S256 says the challenge sent along is a SHA-256 hash; state ties the later callback to this
    // request.
    EXPECT_NE(url.find("&code_challenge_method=S256"), std::string::npos);
    EXPECT_NE(url.find("&state="), std::string::npos);
    // The provider is told to come back to the service's own callback route, percent-encoded
    // inside the query.
    EXPECT_NE(
        url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A8787%2Fapi%2Fauth%2Fcallback%2Fgoogle"),
        std::string::npos);

    // A callback whose state is unknown, or was used, goes to the landing page with an error.
    auto stray = call("GET", "/api/auth/callback/google?code=x&state=nope");
    EXPECT_EQ(stray.status, 302u);
    EXPECT_TRUE(stray.header("Location").starts_with("/app-sign-in?error=invalid_state"));
}

TEST_F(ServiceTest, EmailCodesResetThePasswordAndChangeTheAddress) {
    std::string token = sign_up("ann@example.com");
    // An unknown address gets the same 200; only the outbox, checked below, shows that no mail
    // went out.
    EXPECT_EQ(call("POST", "/api/auth/email-otp/request-password-reset",
                   {{"email", "nobody@example.com"}}, program())
                  .status,
              200u);
    EXPECT_EQ(call("POST", "/api/auth/email-otp/request-password-reset",
                   {{"email", "ann@example.com"}}, program())
                  .status,
              200u);
    std::string code = latest_code("ann@example.com");
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(latest_code("nobody@example.com"), "");
    std::string wrong = code == "000000" ? "111111" : "000000";
    // One wrong try doesn't spend the code: the next request succeeds with it.
    auto bad = call("POST", "/api/auth/email-otp/reset-password",
                    {{"email", "ann@example.com"}, {"otp", wrong}, {"password", "newpassword"}},
                    program());
    EXPECT_EQ(bad.body["error"], "INVALID_OTP");
    auto reset =
        call("POST", "/api/auth/email-otp/reset-password",
             {{"email", "ann@example.com"}, {"otp", code}, {"password", "newpassword"}}, program());
    EXPECT_EQ(reset.status, 200u);
    // Everywhere signed out; the code is used up.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(token)).status, 401u);
    EXPECT_EQ(call("POST", "/api/auth/email-otp/reset-password",
                   {{"email", "ann@example.com"}, {"otp", code}, {"password", "other-password"}},
                   program())
                  .body["error"],
              "OTP_EXPIRED");
    std::string in = call("POST", "/api/auth/sign-in/email",
                          {{"email", "ann@example.com"}, {"password", "newpassword"}}, program())
                         .token;
    ASSERT_FALSE(in.empty());

    // Change of address: a code to the current address, then one to the new address.
    call("POST", "/api/auth/email-otp/send-verification-otp",
         {{"email", "ann@example.com"}, {"type", "email-verification"}}, program(in));
    // Shows control of the current address and makes the service mail a code to the new one; step2
    // can't be sent without that.
    auto step1 = call("POST", "/api/auth/email-otp/request-email-change",
                      {{"newEmail", "ann@new.example"}, {"otp", latest_code("ann@example.com")}},
                      program(in));
    EXPECT_EQ(step1.status, 200u) << step1.raw.body();
    auto step2 = call("POST", "/api/auth/email-otp/change-email",
                      {{"newEmail", "ann@new.example"}, {"otp", latest_code("ann@new.example")}},
                      program(in));
    EXPECT_EQ(step2.status, 200u) << step2.raw.body();
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(in)).body["user"]["email"], "ann@new.example");

    // A code expires after ten minutes, and five wrong tries use it up.
    call("POST", "/api/auth/email-otp/send-verification-otp",
         {{"email", "ann@new.example"}, {"type", "email-verification"}}, program(in));
    std::string verify = latest_code("ann@new.example");
    for (int i = 0; i < 5; ++i)
        call("POST", "/api/auth/email-otp/verify-email",
             {{"email", "ann@new.example"}, {"otp", verify == "000000" ? "111111" : "000000"}});
    EXPECT_EQ(call("POST", "/api/auth/email-otp/verify-email",
                   {{"email", "ann@new.example"}, {"otp", verify}})
                  .body["error"],
              "TOO_MANY_ATTEMPTS");
    // Asks for another code, so that age is the only thing wrong with it.
    call("POST", "/api/auth/email-otp/send-verification-otp",
         {{"email", "ann@new.example"}, {"type", "email-verification"}}, program(in));
    service->shift_clock(601);
    EXPECT_EQ(call("POST", "/api/auth/email-otp/verify-email",
                   {{"email", "ann@new.example"}, {"otp", latest_code("ann@new.example")}})
                  .body["error"],
              "OTP_EXPIRED");
}

TEST_F(ServiceTest, WithoutMailTheEmailEndpointsAnswer404) {
    start(false);
    std::string token = sign_up("ann@example.com");
    // Without mail nobody could confirm, so the account isn't asked to.
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(token)).body["mustConfirmEmail"], false);
    for (const char* path :
         {"/api/auth/email-otp/send-verification-otp", "/api/auth/email-otp/verify-email",
          "/api/auth/email-otp/request-password-reset", "/api/auth/email-otp/reset-password",
          "/api/auth/email-otp/request-email-change", "/api/auth/email-otp/change-email"}) {
        // One minimal body does for all of them, because the missing mail is noticed before the
        // other fields are.
        auto a = call("POST", path, {{"email", "ann@example.com"}}, program(token));
        EXPECT_EQ(a.status, 404u) << path;
        EXPECT_EQ(a.body["error"], "no_email") << path;
    }
}

TEST_F(ServiceTest, APictureIsKeptOnlyWhenItsBytesAreWebpOrJpegWithinTheLimit) {
    std::string token = sign_up("ann@example.com");
    // Turns base64url into the standard alphabet that data addresses use and pads it to a multiple
    // of 4: the 104 bytes of jpeg give 139 characters and one "=".
    auto data_url = [](const std::string& type, const std::string& bytes) {
        std::string b64 = crypto::base64url(bytes);
        for (char& c : b64)
            c = c == '-' ? '+' : c == '_' ? '/' : c;
        while (b64.size() % 4)
            b64 += '=';
        return "data:" + type + ";base64," + b64;
    };
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(100, 'j');
    // The length 16 is given because the zero bytes would otherwise end the string early.
    std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(100, 'w');
    std::string png = "\x89PNG\r\n\x1a\n" + std::string(100, 'p');
    auto put = [&](const std::string& url) {
        return call("PUT", "/v1/me/picture", {{"picture", url}}, program(token));
    };
    // Named as JPEG but with PNG bytes: refused for what it contains.
    EXPECT_EQ(put(data_url("image/jpeg", png)).status, 400u);
    // The size is checked before the contents: these bytes are no picture at all, yet the answer
    // is 413 and not 400.
    EXPECT_EQ(put(data_url("image/webp", std::string(70000, '\xFF'))).status, 413u);
    EXPECT_EQ(put("https://example.com/a.jpg").status, 400u);
    // The reverse case: a wrong name over JPEG bytes is accepted, and the picture comes back as
    // image/jpeg.
    EXPECT_EQ(put(data_url("image/png", jpeg)).status, 200u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(token)).body["user"]["picture"], 1);
    EXPECT_EQ(call("GET", "/v1/me/picture", nullptr, program(token)).body["picture"],
              data_url("image/jpeg", jpeg));
    // The number rises with each picture kept, refused ones not counted, which lets a client
    // notice a new picture.
    EXPECT_EQ(put(data_url("image/webp", webp)).body["picture"], 2);
    EXPECT_EQ(call("GET", "/v1/me/picture", nullptr, program(token)).body["picture"],
              data_url("image/webp", webp));
    // Only the current picture stays on disk.
    std::size_t objects = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/objects"))
        objects += entry.is_regular_file();
    EXPECT_EQ(objects, 1u);
    EXPECT_EQ(call("DELETE", "/v1/me/picture", nullptr, program(token)).status, 200u);
    EXPECT_FALSE(call("GET", "/v1/me", nullptr, program(token)).body["user"].contains("picture"));
    EXPECT_TRUE(call("GET", "/v1/me/picture", nullptr, program(token)).body["picture"].is_null());
}

TEST_F(ServiceTest, NoAnswerOrExportHoldsAHashSecretOrSessionToken) {
    std::string token = sign_up("ann@example.com");
    auto [secret, backups] = turn_on_two_step(token);
    service->shift_clock(30);
    // A second session, so the export has two to list and the search two tokens to look for.
    std::string second = second_step(pending_token("ann@example.com"), code_now(secret)).token;
    call("PUT", "/v1/me/picture", {{"picture", "data:image/jpeg;base64,/9j/4AAQ"}}, program(token));
    call("POST", "/v1/me/policy", json::object(), program(token));
    auto exported = call("GET", "/v1/me/export", nullptr, program(second));
    EXPECT_EQ(exported.status, 200u);
    EXPECT_EQ(exported.body["account"]["email"], "ann@example.com");
    EXPECT_EQ(exported.body["twoFactor"]["backupCodesLeft"], 10);
    EXPECT_EQ(exported.body["sessions"].size(), 2u);

    // The answer to enabling two-step sign-in does show the secret, in base32, so the search looks
    // for another spelling of it.
    std::vector<std::string> secrets = {token, second, crypto::base64url(secret)};
    auto& db = service->database();
    // The stored values are read from the tables themselves, before the account and its rows are
    // deleted.
    for (const auto& row : db.query("SELECT token_hash FROM sessions"))
        secrets.push_back(row.text("token_hash"));
    for (const auto& row : db.query("SELECT password_hash, totp_secret FROM users")) {
        secrets.push_back(row.text("password_hash"));
        secrets.push_back(row.text("totp_secret"));
    }
    for (const auto& row : db.query("SELECT code_hash FROM backup_codes"))
        secrets.push_back(row.text("code_hash"));
    // The fields themselves never appear either.
    for (const char* name :
         {"password_hash", "passwordHash", "token_hash", "tokenHash", "totp_secret", "codeHash"})
        secrets.emplace_back(name);
    // Looks through the bodies only; the session tokens travel in headers. Empty values are
    // skipped because find() reports an empty string as found in every body.
    for (const auto& body : bodies)
        for (const auto& s : secrets)
            if (!s.empty()) {
                EXPECT_EQ(body.find(s), std::string::npos) << s << " in " << body;
            }

    // Deleting the account ends its sessions and its data.
    EXPECT_EQ(call("DELETE", "/v1/me", nullptr, program(second)).status, 200u);
    EXPECT_EQ(call("GET", "/v1/me", nullptr, program(token)).status, 401u);
    // The codes belong to the account and go with it.
    EXPECT_TRUE(db.query("SELECT * FROM backup_codes").empty());
}

TEST_F(ServiceTest, SignUpsFollowTheConfiguration) {
    auto options = call("GET", "/v1/sign-in/options");
    // An empty list, not a missing field, as no provider is set up.
    EXPECT_EQ(options.body["social"], json::array());
    auto signups = call("GET", "/v1/signups");
    EXPECT_EQ(signups.body["mode"], "open");
    EXPECT_EQ(signups.body["accepting"], true);
    EXPECT_EQ(signups.body["offeredHere"], true);
    EXPECT_EQ(call("POST", "/v1/waitlist",
                   {{"email", "Zed@Example.com"}, {"platform", "linux"}, {"language", "de"}})
                  .status,
              200u);
    EXPECT_TRUE(service->store().on_waitlist("zed@example.com"));
    EXPECT_EQ(call("POST", "/v1/waitlist", {{"email", "not-an-address"}}).status, 400u);
    // Joining an organization takes an account.
    EXPECT_EQ(call("POST", "/v1/orgs/join", {{"code", "ABCD-EFGH-IJKL"}}).status, 401u);
}

} // namespace
} // namespace cloud
