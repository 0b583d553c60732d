// Uploads in parts: the signed-in caller creates an upload, sends its parts straight to signed
// storage addresses that this service also serves, and completes it into one stored object.
#include "crypto.hpp"
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/routes.hpp"
#include "uploads_store.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace cloud {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t mib = 1024 * 1024;
// The service's choice of part size: the caller's wish within these bounds, else the default,
// raised when the file would need more parts than an upload may have.
constexpr std::int64_t min_part_size = 1 * mib;
constexpr std::int64_t max_part_size = 256 * mib;
constexpr std::int64_t default_part_size = 8 * mib;
constexpr std::int64_t max_parts = 10'000;
// Addresses handed out at once, and how long one may be used.
constexpr std::int64_t address_batch = 100;
constexpr std::int64_t address_lifetime = 6 * 3600;
// Uploads left unfinished this long are swept away with their parts.
constexpr std::int64_t abandoned_after = 24 * 3600;

std::int64_t part_size_for(std::int64_t size, std::optional<std::int64_t> wish) {
    std::int64_t part = wish ? std::clamp(*wish, min_part_size, max_part_size) : default_part_size;
    std::int64_t needed = (size + max_parts - 1) / max_parts;
    if (part < needed)
        part = (needed + mib - 1) / mib * mib;
    return part;
}

std::string uploads_folder(Service& s) {
    return s.objects().folder() + "/uploads";
}

std::string upload_folder(Service& s, const std::string& id) {
    return uploads_folder(s) + "/" + id;
}

bool is_id(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string part_signature(Service& s, const std::string& upload, std::int64_t part,
                           std::int64_t expires) {
    return crypto::hmac_sha256_hex(s.secret_key(), "upload-part:PUT:" + upload + ":" +
                                                       std::to_string(part) + ":" +
                                                       std::to_string(expires));
}

json part_address(Context& ctx, const Upload& upload, std::int64_t part) {
    auto& s = ctx.service;
    std::int64_t expires = s.now() + address_lifetime;
    return {{"partNumber", part},
            {"url", s.origin(ctx) + "/v1/storage/uploads/" + upload.id + "/" +
                        std::to_string(part) + "?expires=" + std::to_string(expires) +
                        "&signature=" + part_signature(s, upload.id, part, expires)}};
}

void remove_folder(const std::string& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Drops an upload and its parts; answers whether this call was the one that dropped it.
bool drop_upload(Service& s, const std::string& id) {
    bool taken = UploadsStore(s.database()).take(id);
    remove_folder(upload_folder(s, id));
    return taken;
}

// Uploads older than a day, and part folders that lost their record (a part that arrived as
// its upload was being deleted) once they are as old.
void sweep_abandoned(Service& s) {
    UploadsStore uploads(s.database());
    for (const auto& id : uploads.older_than(s.now() - abandoned_after))
        drop_upload(s, id);
    std::error_code error;
    auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(abandoned_after);
    for (const auto& entry : fs::directory_iterator(uploads_folder(s), error)) {
        std::string id = entry.path().filename().string();
        std::error_code ignored;
        if (entry.last_write_time(ignored) < cutoff && !uploads.find(id))
            remove_folder(entry.path().string());
    }
}

Upload own_upload(Context& ctx, const User& user) {
    std::string id = ctx.param("id");
    auto upload = is_id(id) ? UploadsStore(ctx.service.database()).find(id) : std::nullopt;
    if (!upload || upload->user_id != user.id)
        throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
    return *upload;
}

json object_json(const StoredObject& o) {
    return {{"id", o.id},
            {"key", o.key},
            {"size", o.size},
            {"contentType", o.content_type},
            {"orgId", o.org_id.empty() ? json(nullptr) : json(o.org_id)},
            {"copyOf", o.copy_of.empty() ? json(nullptr) : json(o.copy_of)},
            {"createdAt", o.created_at}};
}

void create_upload(Context& ctx) {
    ctx.owner_only();
    auto& s = ctx.service;
    User user = ctx.user();
    if (!user.policy_agreed_at)
        throw ApiError(403, "agree_first", "Agree to the acceptable use policy first.");
    json body = ctx.body();

    std::string name = text_field(body, "name");
    if (name.empty() || name.size() > 1024 || std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
        }))
        throw ApiError(400, "bad_name", "The file's name is missing or too long.");
    if (!body.contains("size") || !body["size"].is_number_integer() ||
        body["size"].get<std::int64_t>() < 0)
        throw ApiError(400, "bad_size", "The file's size is missing.");
    std::int64_t size = body["size"].get<std::int64_t>();
    std::string content_type = text_field(body, "contentType");
    if (content_type.size() > 255)
        throw ApiError(400, "bad_content_type", "The file's type is too long.");
    if (content_type.empty())
        content_type = "application/octet-stream";
    std::optional<std::int64_t> wish;
    if (body.contains("partSize") && body["partSize"].is_number_integer())
        wish = body["partSize"].get<std::int64_t>();

    // Organizations' storage isn't offered by this service yet: no caller belongs to one.
    std::string org_id = text_field(body, "orgId");
    if (!org_id.empty())
        throw ApiError(404, "org_not_found", "That organization isn't one of yours.");
    ObjectsStore objects(s.database(), s.objects());
    std::string copy_of = text_field(body, "copyOf");
    if (!copy_of.empty()) {
        auto original = objects.find_object(copy_of);
        if (!original || original->user_id != user.id)
            throw ApiError(404, "not_found", "The file this is a copy of isn't in your storage.");
    }

    sweep_abandoned(s);
    std::int64_t quota = s.config().limits.storage_bytes;
    if (quota <= 0)
        throw ApiError(403, "storage_plan_required",
                       "Your plan doesn't include storage in Velmora's cloud.");
    // A file stored under a name already in use replaces the older one, which frees its room.
    auto replaced = objects.find_object_by_key(user.id, org_id, name);
    std::int64_t used = objects.used_bytes(user.id) - (replaced ? replaced->size : 0) +
                        UploadsStore(s.database()).pending_bytes(user.id, name);
    if (size > quota - used)
        throw ApiError(403, "storage_full",
                       "There isn't enough room left in your storage for this file.",
                       {{"usedBytes", used}, {"quotaBytes", quota}});

    Upload upload;
    upload.id = crypto::random_id();
    upload.user_id = user.id;
    upload.org_id = org_id;
    upload.key = name;
    upload.size = size;
    upload.content_type = content_type;
    upload.copy_of = copy_of;
    upload.part_size = part_size_for(size, wish);
    upload.part_count = std::max<std::int64_t>(1, (size + upload.part_size - 1) / upload.part_size);
    upload.created_at = s.now();
    UploadsStore(s.database()).create(upload);

    json parts = json::array();
    for (std::int64_t n = 1; n <= std::min(upload.part_count, address_batch); ++n)
        parts.push_back(part_address(ctx, upload, n));
    ctx.json_answer(200, {{"id", upload.id},
                          {"key", upload.key},
                          {"partCount", upload.part_count},
                          {"partSize", upload.part_size},
                          {"parts", parts}});
}

void part_addresses(Context& ctx) {
    User user = ctx.user();
    Upload upload = own_upload(ctx, user);
    json body = ctx.body();
    if (!body.contains("partNumbers") || !body["partNumbers"].is_array())
        throw ApiError(400, "bad_request", "Say which parts need addresses.");
    const json& numbers = body["partNumbers"];
    if (numbers.size() > static_cast<std::size_t>(address_batch))
        throw ApiError(400, "too_many_parts",
                       "Ask for at most " + std::to_string(address_batch) + " parts at a time.");
    json parts = json::array();
    for (const auto& number : numbers) {
        if (!number.is_number_integer() || number.get<std::int64_t>() < 1 ||
            number.get<std::int64_t>() > upload.part_count)
            throw ApiError(400, "bad_part", "That upload has no such part.");
        parts.push_back(part_address(ctx, upload, number.get<std::int64_t>()));
    }
    ctx.json_answer(200, {{"parts", parts}});
}

std::string unquoted(std::string etag) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return etag;
}

void complete_upload(Context& ctx) {
    auto& s = ctx.service;
    User user = ctx.user();
    Upload upload = own_upload(ctx, user);
    json body = ctx.body();
    const char* missing = "Some parts of the upload are missing or don't match what was sent.";
    if (!body.contains("parts") || !body["parts"].is_array() ||
        static_cast<std::int64_t>(body["parts"].size()) != upload.part_count)
        throw ApiError(400, "parts_missing", missing);
    std::string folder = upload_folder(s, upload.id);
    std::vector<std::string> files;
    std::int64_t expected = 1;
    for (const auto& part : body["parts"]) {
        if (!part.is_object() || !part.contains("partNumber") ||
            !part["partNumber"].is_number_integer() ||
            part["partNumber"].get<std::int64_t>() != expected)
            throw ApiError(400, "parts_missing", missing);
        std::string etag = unquoted(text_field(part, "etag"));
        std::string file = folder + "/" + std::to_string(expected) + "." + etag;
        std::error_code error;
        if (!is_id(etag) ||
            static_cast<std::int64_t>(fs::file_size(file, error)) != upload.part_length(expected) ||
            error)
            throw ApiError(400, "parts_missing", missing);
        files.push_back(file);
        ++expected;
    }
    // One completion wins; a racing one (or a deletion) finds the upload gone.
    if (!UploadsStore(s.database()).take(upload.id))
        throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
    StoredObject object;
    try {
        Objects::Writer writer(s.objects());
        for (const auto& file : files)
            writer.append_file(file);
        object = {writer.commit(),     user.id,        upload.org_id, upload.key, upload.size,
                  upload.content_type, upload.copy_of, s.now()};
        ObjectsStore(s.database(), s.objects()).add_object(object);
    } catch (...) {
        if (!object.id.empty())
            s.objects().remove(object.id);
        remove_folder(folder);
        throw;
    }
    remove_folder(folder);
    ctx.json_answer(200, object_json(object));
}

void delete_upload(Context& ctx) {
    User user = ctx.user();
    Upload upload = own_upload(ctx, user);
    drop_upload(ctx.service, upload.id);
    ctx.no_content();
}

// A part's bytes, written to a file of their own as they arrive and put in place when whole.
class PartSink : public BodySink {
  public:
    PartSink(Service& s, Upload upload, std::int64_t part)
        : service_(s), upload_(std::move(upload)), part_(part),
          folder_(upload_folder(s, upload_.id)) {
        fs::create_directories(folder_);
        temp_ = folder_ + "/" + std::to_string(part_) + "." + crypto::random_id() + ".part";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd_ < 0)
            throw std::runtime_error("Couldn't store a part: " + std::string(std::strerror(errno)));
    }
    ~PartSink() override {
        if (fd_ >= 0)
            ::close(fd_);
        if (!temp_.empty())
            ::unlink(temp_.c_str());
    }
    PartSink(const PartSink&) = delete;
    PartSink& operator=(const PartSink&) = delete;

    void write(const char* data, std::size_t size) override {
        written_ += static_cast<std::int64_t>(size);
        write_all(fd_, data, size, "Couldn't store a part");
    }

    void finish(Context& ctx) override {
        if (written_ != upload_.part_length(part_))
            throw ApiError(400, "bad_part_size", "That part isn't the size the upload expects.");
        ::close(fd_);
        fd_ = -1;
        std::string etag = crypto::random_id();
        std::string prefix = std::to_string(part_) + ".";
        std::string final_path = folder_ + "/" + prefix + etag;
        fs::rename(temp_, final_path);
        temp_.clear();
        // Only the newest copy of a part is kept: a part sent again replaces the earlier one.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_, error)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(prefix) && is_id(name.substr(prefix.size())) &&
                entry.path() != final_path)
                fs::remove(entry.path(), error);
        }
        // Deleted (or completed) while the part was arriving: keep nothing.
        if (!UploadsStore(service_.database()).find(upload_.id)) {
            remove_folder(folder_);
            throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
        }
        ctx.response.result(http::status::ok);
        ctx.response.set(http::field::etag, "\"" + etag + "\"");
        ctx.response.set(http::field::cache_control, "no-store");
        ctx.response.body().clear();
    }

  private:
    Service& service_;
    Upload upload_;
    std::int64_t part_;
    std::string folder_;
    std::string temp_;
    int fd_ = -1;
    std::int64_t written_ = 0;
};

std::unique_ptr<BodySink> put_part(Context& ctx) {
    auto& s = ctx.service;
    std::string id = ctx.param("id");
    auto part = whole_number(ctx.param("part"));
    auto expires = whole_number(ctx.query_value("expires").value_or(""));
    std::string signature = ctx.query_value("signature").value_or("");
    if (!is_id(id) || !part || !expires ||
        !crypto::equal(signature, part_signature(s, id, *part, *expires)))
        throw ApiError(403, "bad_signature", "That upload address isn't valid.");
    if (*expires < s.now())
        throw ApiError(403, "address_expired",
                       "That upload address has expired. Ask for a new one.");
    auto upload = UploadsStore(s.database()).find(id);
    if (!upload)
        throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
    if (*part < 1 || *part > upload->part_count)
        throw ApiError(400, "bad_part", "That upload has no such part.");
    auto length = ctx.request.find(http::field::content_length);
    if (length == ctx.request.end())
        throw ApiError(411, "length_required", "Send the part with its length.");
    if (whole_number(std::string(length->value())) != upload->part_length(*part))
        throw ApiError(400, "bad_part_size", "That part isn't the size the upload expects.");
    return std::make_unique<PartSink>(s, *upload, *part);
}

} // namespace

void add_uploads_routes(Router& router) {
    router.add("POST", "/v1/uploads", create_upload);
    router.add("POST", "/v1/uploads/{id}/parts", part_addresses);
    router.add("POST", "/v1/uploads/{id}/complete", complete_upload);
    router.add("DELETE", "/v1/uploads/{id}", delete_upload);
    router.add_stream("PUT", "/v1/storage/uploads/{id}/{part}", put_part);
}

} // namespace cloud
