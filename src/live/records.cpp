/*
 * Reads a live plan from JSON with strict types, and writes statuses and piece events as JSON.
 * read_plan and the nested readers each wrap one object in a Fields, call its readers in turn and
 * check ok at the end, because the first failure sticks and turns later reads into no-ops. A
 * nested record's failure is handed up unchanged, so the caller gets either a whole plan or the
 * first problem met. The writing side has no failures of its own and puts null where an optional
 * value is absent.
 */
#include "live/records.hpp"

#include <limits>

namespace velmora::live {
namespace {

using fw::json;

// What a value is, in the words of the failure texts.
std::string kind_of(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
        // dump keeps the quotes and escapes, so the text shows the string as JSON spells it.
        return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
        return "floating point `" + v.dump() + "`";
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

fw::Error wrong(const json& v, const std::string& expected) {
    // For example, true where a text belongs gives "invalid type: boolean `true`, expected a
    // string".
    return fw::fail("invalid type: " + kind_of(v) + ", expected " + expected);
}

// One record's fields, read in turn; the first failure is kept and later reads do nothing.
class Fields {
  public:
    Fields(const json& value, const char* record) : value_(value), record_(record) {
        // The error set here also keeps field from searching a value that isn't an object.
        if (!value.is_object())
            error_ = wrong(value, std::string("struct ") + record);
    }

    bool ok() const { return !error_; }
    // Call it only when ok() is false: it reads the optional without a check.
    fw::Error error() const { return *error_; }

    // Returns a pointer into the JSON value, or null when there is nothing to read: after an
    // earlier failure, for a missing key, or for a null in an optional field. The readers then
    // leave their output as it was, so an optional field keeps its default.
    const json* field(const char* key, bool required) {
        if (error_)
            return nullptr;
        auto it = value_.find(key);
        // A null in a required field isn't treated as missing; it goes on to the type check, which
        // reports it as a wrong type.
        if (it == value_.end() || (!required && it->is_null())) {
            if (required)
                error_ = fw::fail(std::string("missing field `") + key + "`");
            return nullptr;
        }
        return &*it;
    }

    void text(const char* key, std::string& out) {
        if (const json* v = field(key, true)) {
            if (v->is_string())
                out = v->get<std::string>();
            else
                error_ = wrong(*v, "a string");
        }
    }
    void flag(const char* key, bool& out, bool required) {
        if (const json* v = field(key, required)) {
            if (v->is_boolean())
                out = v->get<bool>();
            else
                error_ = wrong(*v, "a boolean");
        }
    }
    void number(const char* key, double& out) {
        if (const json* v = field(key, true)) {
            // Whole numbers are accepted as well, so 3 is read as 3.0.
            if (v->is_number())
                out = v->get<double>();
            else
                error_ = wrong(*v, "f64");
        }
    }
    void count(const char* key, std::uint32_t& out) {
        if (const json* v = field(key, true)) {
            // The range is checked on the 64-bit value before narrowing, as 4294967296 would
            // otherwise turn into 0.
            if (v->is_number_unsigned() &&
                v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
                out = v->get<std::uint32_t>();
            else if (v->is_number_integer() || v->is_number_unsigned())
                error_ = fw::fail("invalid value: integer `" + v->dump() + "`, expected u32");
            else
                error_ = wrong(*v, "u32");
        }
    }
    void texts(const char* key, std::vector<std::string>& out, bool required) {
        if (const json* v = field(key, required)) {
            if (!v->is_array()) {
                error_ = wrong(*v, "a sequence");
                return;
            }
            for (const json& item : *v) {
                if (!item.is_string()) {
                    error_ = wrong(item, "a string");
                    return;
                }
                // Items before a bad one stay in out, which does no harm because the record
                // readers return the error instead of the record.
                out.push_back(item.get<std::string>());
            }
        }
    }
    void optional_text(const char* key, std::optional<std::string>& out) {
        if (const json* v = field(key, false)) {
            if (v->is_string())
                out = v->get<std::string>();
            else
                error_ = wrong(*v, "a string");
        }
    }
    // Reads an array of records, with `read` turning one item into a result that holds a T or an
    // error. It stops at the first bad item and keeps that item's error as it is, without its
    // position in the array.
    template <typename T, typename Read>
    void list(const char* key, std::vector<T>& out, bool required, Read read) {
        if (const json* v = field(key, required)) {
            if (!v->is_array()) {
                error_ = wrong(*v, "a sequence");
                return;
            }
            for (const json& item : *v) {
                auto r = read(item);
                if (!r) {
                    error_ = r.error();
                    return;
                }
                out.push_back(std::move(*r));
            }
        }
    }
    // Replaces an error already kept, so it is for use after field has returned a value, which it
    // does only while there is no error.
    void fail(fw::Error e) { error_ = std::move(e); }

  private:
    // A reference, so the JSON value has to outlive this reader.
    const json& value_;
    const char* record_;
    std::optional<fw::Error> error_;
};

fw::Result<PlanDestination> read_destination(const json& v) {
    PlanDestination d;
    Fields f(v, "PlanDestination");
    f.text("id", d.id);
    // Both `args` and `pieces` may be absent or null, but `id` is required.
    f.texts("args", d.args, false);
    f.optional_text("pieces", d.pieces);
    if (!f.ok())
        return f.error();
    return d;
}

fw::Result<LiveCue> read_cue(const json& v) {
    LiveCue c;
    Fields f(v, "LiveCue");
    f.number("start", c.start);
    f.number("end", c.end);
    f.text("text", c.text);
    if (!f.ok())
        return f.error();
    return c;
}

fw::Result<LiveCaptions> read_captions(const json& v) {
    LiveCaptions c;
    Fields f(v, "LiveCaptions");
    // The order of the reads decides which problem is reported: with both fields missing, the
    // error names `fps`.
    f.count("fps", c.fps);
    f.list("cues", c.cues, true, read_cue);
    if (!f.ok())
        return f.error();
    return c;
}

} // namespace

fw::Result<LivePlan> read_plan(const json& value) {
    LivePlan plan;
    Fields f(value, "LivePlan");
    f.texts("encoderArgs", plan.encoder_args, true);
    f.flag("fromStdin", plan.from_stdin, true);
    f.list("destinations", plan.destinations, true, read_destination);
    f.flag("screen", plan.screen, false);
    // Captions are a single nested object, so they are read by hand: null or no key leaves them
    // unset, and a bad record fails the whole plan.
    if (const json* c = f.field("captions", false)) {
        auto captions = read_captions(*c);
        if (captions)
            plan.captions = std::move(*captions);
        else
            f.fail(captions.error());
    }
    if (!f.ok())
        return f.error();
    return plan;
}

const char* state_word(SessionState state) {
    switch (state) {
    case SessionState::starting:
        return "starting";
    case SessionState::live:
        return "live";
    case SessionState::stopping:
        return "stopping";
    case SessionState::ended:
        return "ended";
    case SessionState::failed:
        return "failed";
    }
    // Reached only by a value outside the enumerators. Without a default case in the switch,
    // compilers can warn when a new state has no word.
    return "failed";
}

const char* state_word(DestState state) {
    switch (state) {
    case DestState::connecting:
        return "connecting";
    case DestState::live:
        return "live";
    case DestState::retrying:
        return "retrying";
    case DestState::failed:
        return "failed";
    case DestState::ended:
        return "ended";
    }
    // As for the session's states, a value outside the enumerators reads as failed.
    return "failed";
}

namespace {
json text_or_null(const std::optional<std::string>& text) {
    // Both branches are made json explicitly, since a string and a null have no common type for
    // the conditional.
    return text ? json(*text) : json(nullptr);
}
} // namespace

json to_json(const DestinationStatus& s) {
    json j = json::object();
    j["id"] = s.id;
    j["state"] = state_word(s.state);
    j["retries"] = s.retries;
    // The key is written even without an error, so a reader finds null rather than a missing
    // field.
    j["error"] = text_or_null(s.error);
    j["kbps"] = s.kbps;
    j["behind"] = s.behind;
    return j;
}

json to_json(const LiveStatus& s) {
    json j = json::object();
    j["session"] = s.session;
    j["state"] = state_word(s.state);
    j["error"] = text_or_null(s.error);
    j["seconds"] = s.seconds;
    j["speed"] = s.speed ? json(*s.speed) : json(nullptr);
    // Starts as an array because a default json value is null, and a session without destinations
    // should give [].
    json dests = json::array();
    for (const auto& d : s.destinations)
        dests.push_back(to_json(d));
    j["destinations"] = std::move(dests);
    return j;
}

// A piece gives its number and size with `last` false; run_pieces ends with an event of 0 bytes
// and `last` true, whose `seq` repeats the last piece's number or is -1 when there was none.
json to_json(const PieceEvent& e) {
    json j = json::object();
    j["session"] = e.session;
    j["id"] = e.id;
    j["seq"] = e.seq;
    j["bytes"] = e.bytes;
    j["last"] = e.last;
    return j;
}

} // namespace velmora::live
