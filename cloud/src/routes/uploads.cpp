// Uploads in parts: the signed-in caller creates an upload, sends its parts straight to signed
// storage addresses that this service also serves, and completes it into one stored object.
#include "crypto.hpp"
#include "objects_store.hpp"
#include "routes/common.hpp"
#include "routes/orgs_common.hpp"
#include "routes/routes.hpp"
#include "routes/uploads_common.hpp"
#include "uploads_store.hpp"

#include <cerrno>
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

// A wish of 0 becomes 1 MiB, and no wish gives 8 MiB. For 100 GiB at the default, `needed` is
// 10,737,419 bytes, which is more than 8 MiB, so it is rounded up to 11 MiB and the file takes
// 9,310 parts. The raise comes after the clamp, so a huge file's parts may be larger than
// `max_part_size`.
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

// The method, upload, part and expiry are all signed, so an address changed in any of them no
// longer matches. part_address and put_part both get the signature from here, which keeps the
// fields and their order the same on both sides.
std::string part_signature(Service& s, const std::string& upload, std::int64_t part,
                           std::int64_t expires) {
    return storage_signature(s, {"upload-part", "PUT", upload, std::to_string(part),
                                 std::to_string(expires)});
}

// Nothing is recorded about an address: put_part checks it by signing the same values again. The
// `expires` in the query therefore has to be the very number that was signed.
json part_address(Context& ctx, const Upload& upload, std::int64_t part) {
    auto& s = ctx.service;
    std::int64_t expires = s.now() + address_lifetime;
    return {{"partNumber", part},
            {"url", s.origin(ctx) + "/v1/storage/uploads/" + upload.id + "/" +
                        std::to_string(part) + "?expires=" + std::to_string(expires) +
                        "&signature=" + part_signature(s, upload.id, part, expires)}};
}

// Errors are dropped because a folder left behind does no lasting harm: sweep_abandoned tries
// again once it is old and has no record.
void remove_folder(const std::string& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Drops an upload and its parts; answers whether this call was the one that dropped it.
bool drop_upload(Service& s, const std::string& id) {
    // The record goes first, so a part that finishes meanwhile finds no upload and
    // PartSink::finish clears up after itself. The folder is removed even when another call took
    // the record.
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
    // Folder times are on the file clock, which may count from another epoch than `s.now()`, so
    // this cutoff is worked out separately.
    auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(abandoned_after);
    // If the uploads folder can't be opened, `error` is set and the loop runs zero times instead
    // of throwing.
    for (const auto& entry : fs::directory_iterator(uploads_folder(s), error)) {
        std::string id = entry.path().filename().string();
        std::error_code ignored;
        // A time that can't be read comes back as the earliest possible one and so counts as old;
        // the missing record then decides alone. The record is looked up last, only for old
        // folders.
        if (entry.last_write_time(ignored) < cutoff && !uploads.find(id))
            remove_folder(entry.path().string());
    }
}

// Someone else's upload gets the same 404 as a missing one, so the answer doesn't reveal that the
// id exists.
Upload own_upload(Context& ctx, const User& user) {
    std::string id = ctx.param("id");
    auto upload = is_id(id) ? UploadsStore(ctx.service.database()).find(id) : std::nullopt;
    if (!upload || upload->user_id != user.id)
        throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
    return *upload;
}

// Empty strings stand for "none" in the record and become null in the answer.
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
    s.origin(ctx); // the part addresses start with it: a request it refuses makes no upload
    require_confirmed(s, user);
    if (!user.policy_agreed_at)
        throw ApiError(403, "agree_first", "Agree to the acceptable use policy first.");
    json body = ctx.body();

    std::string name = text_field(body, "name");
    // The length is in bytes, not characters. The cast matters where `char` is signed: without it,
    // the bytes of UTF-8 letters would be negative and be refused as control characters.
    if (name.empty() || name.size() > 1024 || std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
        }))
        throw ApiError(400, "bad_name", "The file's name is missing or too long.");
    if (!body.contains("size") || !body["size"].is_number_integer() ||
        body["size"].get<std::int64_t>() < 0)
        throw ApiError(400, "bad_size", "The file's size is missing.");
    std::int64_t size = body["size"].get<std::int64_t>();
    std::string content_type = content_type_field(body);
    // A part size that is missing or not a whole number isn't an error; it leaves the choice to
    // part_size_for.
    std::optional<std::int64_t> wish;
    if (body.contains("partSize") && body["partSize"].is_number_integer())
        wish = body["partSize"].get<std::int64_t>();

    refuse_when_sharing_off(s, user.id);
    std::string org_id = text_field(body, "orgId");
    std::optional<std::pair<Org, OrgMember>> org;
    if (!org_id.empty()) {
        OrgsStore orgs(s.database());
        auto found = orgs.find(org_id);
        // An unknown organization and one the caller isn't a member of get the same answer.
        auto member = found ? orgs.member(org_id, user.id) : std::nullopt;
        if (!found || !member)
            throw ApiError(404, "org_not_found", "That organization isn't one of yours.");
        org.emplace(*found, *member);
    }
    ObjectsStore objects(s.database(), s.objects());
    std::string copy_of = text_field(body, "copyOf");
    if (!copy_of.empty()) {
        auto original = objects.find_object(copy_of);
        if (!original || original->user_id != user.id)
            throw ApiError(404, "not_found", "The file this is a copy of isn't in your storage.");
    }

    // Done before the room is counted, so that uploads dropped for their age no longer take part
    // in the sum.
    sweep_abandoned(s);
    // A file stored under a name already in use replaces the older one, which frees its room.
    auto replaced = objects.find_object_by_key(user.id, org_id, name);
    std::int64_t quota = s.config().limits.storage_bytes;
    // An organization's file is measured by check_org_room, by how much it grows the storage; the
    // caller's own quota applies only to personal files. Replacing a 30 MB file with a 50 MB one
    // asks for 20.
    if (org)
        check_org_room(s, org->first, org->second, size - (replaced ? replaced->size : 0));
    else if (quota <= 0)
        throw ApiError(403, "storage_plan_required",
                       "Your plan doesn't include storage in Velmora's cloud.");
    std::int64_t used = objects.used_bytes(user.id) - (replaced ? replaced->size : 0) +
                        UploadsStore(s.database()).pending_bytes(user.id, name);
    // With a quota of 100, 80 stored, 30 of it being replaced, and 10 pending, `used` is 60: a
    // size of 40 fits and 41 doesn't. Subtracting on the right keeps a huge `size` from
    // overflowing, as `used + size` could.
    if (!org && size > quota - used)
        throw ApiError(403, "storage_full",
                       "There isn't enough room left in your storage for this file.",
                       {{"usedBytes", used}, {"quotaBytes", quota}});

    Upload upload;
    upload.user_id = user.id;
    upload.org_id = org_id;
    upload.key = name;
    upload.size = size;
    upload.content_type = content_type;
    upload.copy_of = copy_of;
    ctx.json_answer(200, start_upload(ctx, upload, wish));
}

// Gives addresses for parts beyond the first batch from start_upload, or new ones for those that
// expired.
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
    // One bad number refuses the whole request. A number given twice simply gets two addresses.
    for (const auto& number : numbers) {
        if (!number.is_number_integer() || number.get<std::int64_t>() < 1 ||
            number.get<std::int64_t>() > upload.part_count)
            throw ApiError(400, "bad_part", "That upload has no such part.");
        parts.push_back(part_address(ctx, upload, number.get<std::int64_t>()));
    }
    ctx.json_answer(200, {{"parts", parts}});
}

// PartSink::finish sends the tag in quotes, as the ETag header requires, and callers may hand it
// back with or without them. The size test keeps a lone quote from counting as both ends.
std::string unquoted(std::string etag) {
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return etag;
}

// The upload's part files joined into its object. The object's bytes are durable before its
// record exists, and the record and the upload's end are one transaction: a crash at any point
// leaves either the upload to complete again or the whole object (recovered at start). One
// completion wins; a racing one (or a deletion) finds the upload gone and gets none.
std::optional<StoredObject> store_parts(Service& s, const Upload& upload,
                                        const std::vector<std::string>& files) {
    // Files are joined in the order given, and the object's size is copied from the upload, not
    // measured, so callers must have put the parts in order and checked their lengths first.
    Objects::Writer writer(s.objects());
    for (const auto& file : files)
        writer.append_file(file);
    writer.sync();
    StoredObject object{writer.id(),         upload.user_id, upload.org_id, upload.key, upload.size,
                        upload.content_type, upload.copy_of, s.now()};
    if (!ObjectsStore(s.database(), s.objects()).add_object(object, upload.id))
        return std::nullopt;
    writer.commit();
    // Comes last because the parts are what a repeated completion would need if an earlier step
    // failed.
    remove_folder(upload_folder(s, upload.id));
    return object;
}

// The caller must list every part in order with the tag it was given. The tag is in the part's
// file name, so a tag from a copy that has since been replaced finds no file and is refused.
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
    // Together with the count checked above, this forces the numbers to be exactly 1 to
    // `part_count`: a gap, a repeat or a different order fails at the first part out of place.
    std::int64_t expected = 1;
    for (const auto& part : body["parts"]) {
        if (!part.is_object() || !part.contains("partNumber") ||
            !part["partNumber"].is_number_integer() ||
            part["partNumber"].get<std::int64_t>() != expected)
            throw ApiError(400, "parts_missing", missing);
        std::string etag = unquoted(text_field(part, "etag"));
        std::string file = folder + "/" + std::to_string(expected) + "." + etag;
        std::error_code error;
        // The tag is tested first, so text that isn't an id is never looked up as a path. `error`
        // is read last because file_size sets it in the middle test.
        if (!is_id(etag) ||
            static_cast<std::int64_t>(fs::file_size(file, error)) != upload.part_length(expected) ||
            error)
            throw ApiError(400, "parts_missing", missing);
        files.push_back(file);
        ++expected;
    }
    auto object = store_parts(s, upload, files);
    if (!object)
        throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
    ctx.json_answer(200, object_json(*object));
}

void delete_upload(Context& ctx) {
    User user = ctx.user();
    Upload upload = own_upload(ctx, user);
    // The answer is ignored on purpose of the result: if a racing call dropped the upload first,
    // it is gone all the same and the caller still gets success.
    drop_upload(ctx.service, upload.id);
    ctx.no_content();
}

// A part's bytes, written to a file of their own as they arrive and put in place when whole.
class PartSink : public BodySink {
  public:
    // Members are set in the order they are declared, not the order written here: `folder_` reads
    // `upload_.id` and `file_` reads `folder_`, so the declarations must keep that order. The
    // `upload` argument has been moved from by then, hence `upload_.id`.
    PartSink(Service& s, Upload upload, std::int64_t part)
        : service_(s), upload_(std::move(upload)), part_(part),
          folder_(upload_folder(s, upload_.id)), file_(work_name(folder_, part)) {
        // The work file can't be opened when its folder is gone, which is taken to mean that the
        // upload was deleted.
        if (file_.error() == ENOENT)
            throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
        if (file_.error() != 0)
            throw std::runtime_error("Couldn't store a part: " + std::string(std::strerror(file_.error())));
    }

    void write(const char* data, std::size_t size) override {
        file_.write(data, size, "Couldn't store a part");
    }

    void finish(Context& ctx) override {
        if (file_.written() != upload_.part_length(part_))
            throw ApiError(400, "bad_part_size", "That part isn't the size the upload expects.");
        // The tag is random, not a checksum, so sending the same bytes again gives a new tag and a
        // new file name.
        std::string etag = crypto::random_id();
        std::string prefix = std::to_string(part_) + ".";
        std::string final_path = folder_ + "/" + prefix + etag;
        if (auto renamed = file_.place(final_path, false, "Couldn't store a part")) {
            // The upload was deleted (its folder with it) while the part arrived.
            if (!UploadsStore(service_.database()).find(upload_.id))
                throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
            throw std::runtime_error("Couldn't store a part: " + renamed.message());
        }
        // Only the newest copy of a part is kept: a part sent again replaces the earlier one.
        std::error_code error;
        // The dot in the prefix keeps part 1 from matching part 10's files, and the id test leaves
        // files with any other ending alone.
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
    PartFile file_;
};

// Asks for no session: the signed address is what admits the caller. Everything that can be judged
// from the address and headers is refused here, before a PartSink exists to write anything.
std::unique_ptr<BodySink> put_part(Context& ctx) {
    auto& s = ctx.service;
    std::string id = ctx.param("id");
    auto part = whole_number(ctx.param("part"));
    auto expires = whole_number(ctx.query_value("expires").value_or(""));
    std::string signature = ctx.query_value("signature").value_or("");
    // Checked before the expiry and the database, because the numbers in the address mean nothing
    // until the signature shows that this service wrote them.
    if (!is_id(id) || !part || !expires ||
        !crypto::equal(signature, part_signature(s, id, *part, *expires)))
        throw ApiError(403, "bad_signature", "That upload address isn't valid.");
    // The address still works in the very second it expires.
    if (*expires < s.now())
        throw ApiError(403, "address_expired",
                       "That upload address has expired. Ask for a new one.");
    auto upload = UploadsStore(s.database()).find(id);
    if (!upload)
        throw ApiError(404, "upload_not_found", "That upload isn't there any more.");
    if (*part < 1 || *part > upload->part_count)
        throw ApiError(400, "bad_part", "That upload has no such part.");
    // A chunked request carries no Content-Length, so it is refused here.
    auto length = ctx.request.find(http::field::content_length);
    if (length == ctx.request.end())
        throw ApiError(411, "length_required", "Send the part with its length.");
    // A length that doesn't parse is an empty optional, which is unequal to any number and so
    // refused too. PartSink::finish still compares the bytes that really arrived.
    if (whole_number(std::string(length->value())) != upload->part_length(*part))
        throw ApiError(400, "bad_part_size", "That part isn't the size the upload expects.");
    return std::make_unique<PartSink>(s, *upload, *part);
}

} // namespace

// Only printable ASCII passes, since a line break could otherwise end the header early and start
// another. A missing type becomes the general binary one.
std::string content_type_field(const json& body) {
    std::string type = text_field(body, "contentType");
    if (type.size() > 255)
        throw ApiError(400, "bad_content_type", "The file's type is too long.");
    // It becomes a header of the answers that serve the file.
    if (std::any_of(type.begin(), type.end(), [](unsigned char c) { return c < 0x20 || c >= 0x7f; }))
        throw ApiError(400, "bad_content_type", "The file's type isn't a media type.");
    return type.empty() ? "application/octet-stream" : type;
}

// Fills in the id, part size, part count and creation time on the caller's `upload`. The owner,
// key, size and type must be set already, and room and permission checked, because nothing here
// does so.
json start_upload(Context& ctx, Upload& upload, std::optional<std::int64_t> wish) {
    auto& s = ctx.service;
    upload.id = crypto::random_id();
    upload.part_size = part_size_for(upload.size, wish);
    // Rounds up, so 20 MiB in 8 MiB parts makes 3. An empty file would come to 0 and is given one
    // part, so it can be sent and completed like the others.
    upload.part_count =
        std::max<std::int64_t>(1, (upload.size + upload.part_size - 1) / upload.part_size);
    upload.created_at = s.now();
    UploadsStore(s.database()).create(upload);
    json parts = json::array();
    // At most the first 100 addresses are sent; the rest are asked for through part_addresses.
    for (std::int64_t n = 1; n <= std::min(upload.part_count, address_batch); ++n)
        parts.push_back(part_address(ctx, upload, n));
    return {{"id", upload.id},
            {"key", upload.key},
            {"partCount", upload.part_count},
            {"partSize", upload.part_size},
            {"parts", parts}};
}

// Signs a new address on each call, with its full lifetime ahead, and doesn't check that the part
// number is within the upload.
std::string part_url(Context& ctx, const Upload& upload, std::int64_t part) {
    return part_address(ctx, upload, part)["url"];
}

// Completes without a list of tags by finding the part's file on disk. It answers none when the
// upload has several parts, when the part hasn't arrived or has the wrong size, and when another
// call ended the upload first; a caller can't tell these apart. It checks no owner.
std::optional<StoredObject> complete_single_part(Service& s, const Upload& upload) {
    if (upload.part_count != 1)
        return std::nullopt;
    std::string folder = upload_folder(s, upload.id);
    std::string file;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("1.") && is_id(name.substr(2)))
            file = entry.path().string();
    }
    // An upload with one part has its whole size in that part, so the file is compared with
    // `upload.size` directly.
    if (file.empty() || static_cast<std::int64_t>(fs::file_size(file, error)) != upload.size ||
        error)
        return std::nullopt;
    return store_parts(s, upload, {file});
}

void sweep_abandoned_uploads(Service& s) {
    sweep_abandoned(s);
}

void add_uploads_routes(Router& router) {
    router.add("POST", "/v1/uploads", create_upload);
    router.add("POST", "/v1/uploads/{id}/parts", part_addresses);
    // Ten thousand parts' numbers and tags: about 650 KB.
    router.add("POST", "/v1/uploads/{id}/complete", complete_upload, 2 * 1024 * 1024);
    router.add("DELETE", "/v1/uploads/{id}", delete_upload);
    // The path must stay the one part_address writes into its addresses. It is a stream route, so
    // the body goes to the sink from put_part piece by piece.
    router.add_stream("PUT", "/v1/storage/uploads/{id}/{part}", put_part);
}

} // namespace cloud
