/*
 * Stores encrypted review copies, one file per conversation and server. A copy is turned into JSON
 * text by a field table and encrypted into a file named after its conversation number and the
 * start of the server's fingerprint; reading goes the other way and then checks that the record
 * belongs to the conversation asked for. Saving, reading and deleting derive the same path and
 * share one lock, which is separate from notes_lock.
 */
#include "notes/review_copy.h"

#include <mutex>
#include <span>

#include "common/atomic_file.h"
#include "common/record_fields.h"
#include "vault/vault_file.h"

namespace tolmare::notes {

namespace sj = strict_json;

namespace {

constexpr auto section_fields = sj::record<ReviewSectie>(
    "struct ReviewSectie",
    sj::member("checked", &ReviewSectie::checked, sj::Boolean{}),
    sj::member("text", &ReviewSectie::text, sj::OptionalText{}));

// Section id -> section record, in the order given; an id given twice is refused.
struct SectionMap {
    using type = std::vector<std::pair<std::string, ReviewSectie>>;

    // `object` serves only as the check on the value; the sections are taken from v.members, which
    // keeps the order of the text.
    Result<type> read(const sj::Value& v) const {
        auto object = sj::ObjectFields::of(v, "een kaart van onderdelen");
        if (!object) return std::move(object).error();
        type out;
        for (const auto& m : v.members) {
            auto section = section_fields.read(m.value);
            // One unreadable section fails the whole map, so a copy is never offered with a part
            // silently left out.
            if (!section) return std::move(section).error();
            out.emplace_back(m.key, std::move(section).value());
        }
        return out;
    }
    void write(sj::Writer& w, const type& map) const {
        w.begin_object();
        for (const auto& [id, section] : map) {
            w.key(id);
            section_fields.write(w, section);
        }
        w.end_object();
    }
    // Ids must be unique in the map: assigning by key keeps only the last of two equal ids,
    // whereas write would put out both and read would then refuse the file.
    sj::PageJson page(const type& map) const {
        auto out = sj::PageJson::object();
        for (const auto& [id, section] : map) out[id] = section_fields.page(section);
        return out;
    }
};

// This one table drives the reader, the stored text and the page's JSON, so a changed key or type
// affects all three, including copies already on disk. SectionMap fits in by offering read, write
// and page for its type.
constexpr auto copy_fields = sj::record<ReviewKopie>(
    "struct ReviewKopie",
    sj::member("conversation_id", &ReviewKopie::conversation_id, sj::Integer{}),
    sj::member("zolk_fingerprint", &ReviewKopie::zolk_fingerprint, sj::Text{}),
    sj::member("base_report_version", &ReviewKopie::base_report_version, sj::OptionalInteger{}),
    sj::member("revision", &ReviewKopie::revision, sj::Unsigned{}),
    sj::member("title", &ReviewKopie::title, sj::OptionalText{}),
    sj::member("title_changed", &ReviewKopie::title_changed, sj::Boolean{}),
    sj::member("sections", &ReviewKopie::sections, SectionMap{}),
    sj::member("changed", &ReviewKopie::changed, sj::text_list),
    sj::member("editor_section", &ReviewKopie::editor_section, sj::OptionalText{}),
    sj::member("editor_text", &ReviewKopie::editor_text, sj::OptionalText{}),
    sj::member("updated_at", &ReviewKopie::updated_at, sj::Text{}));

// One lock for all review files, not re-entrant: the save, read and delete functions below each
// take it and must not call one another.
std::mutex& reviews_lock() {
    static std::mutex lock;
    return lock;
}

constexpr const char* invalid_conversation_text = "ongeldig gesprek";

}  // namespace

Result<ReviewKopie> parse_review_copy(std::string_view text) { return sj::read_text(copy_fields, text); }

std::string review_copy_text(const ReviewKopie& copy) { return sj::text_of(copy_fields, copy, true); }

nlohmann::ordered_json review_copy_json(const ReviewKopie& copy) { return copy_fields.page(copy); }

Result<ReviewKopie> review_copy_from_json(const nlohmann::json& value) {
    // Going through text puts the value under the same checks as a stored file. The replace
    // handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw. nlohmann::json
    // sorts object keys, so the sections arrive in id order and not in the order the page wrote
    // them.
    return parse_review_copy(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

fs::path review_copy_path(const fs::path& data_folder, std::int64_t conversation_id, std::string_view fingerprint) {
    // Conversation 12 with a fingerprint starting "0123456789abcdef" gives
    // "12-0123456789abcdef.age"; a shorter fingerprint is used whole. Fingerprints that share
    // their first 16 characters share a file name, which is why read_review_copy compares the full
    // one.
    return data_folder / reviews_dir_name /
           (std::to_string(conversation_id) + "-" + std::string(fingerprint.substr(0, 16)) + ".age");
}

Status save_review_copy(const fs::path& data_folder, const ReviewKopie& copy) {
    // Refused before anything touches the disk; conversation numbers start at 1.
    if (copy.conversation_id <= 0) return Error(invalid_conversation_text);
    const fs::path file = review_copy_path(data_folder, copy.conversation_id, copy.zolk_fingerprint);
    std::lock_guard lock(reviews_lock());
    std::error_code ec;
    // An existing folder is no error here, so `ec` is set only when the folder could not be made.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return Error::from_code(ec).context("reviewmap maken: " + file.parent_path().string());
    const std::string text = review_copy_text(copy);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return vault::encrypt_to_vault_file(bytes, file);
}

Result<std::optional<ReviewKopie>> read_review_copy(const fs::path& data_folder, std::int64_t conversation_id,
                                                    std::string_view fingerprint) {
    if (conversation_id <= 0) return Error(invalid_conversation_text);
    const fs::path file = review_copy_path(data_folder, conversation_id, fingerprint);
    std::lock_guard lock(reviews_lock());
    // A copy that was never saved answers none. The test and the decryption share one lock, so
    // delete_review_copy cannot remove the file between them.
    if (!files::status(file)) return std::optional<ReviewKopie>();
    auto bytes = vault::decrypt_vault_file(file);
    if (!bytes) return std::move(bytes).error().context("review ontsleutelen");
    const std::string_view text(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
    auto copy = parse_review_copy(text);
    // A file that decrypts but does not parse is an error and not none, so the caller can tell a
    // damaged copy from an absent one.
    if (!copy) return std::move(copy).error().context("review lezen: " + file.string());
    // The name says whose it is; a record that says otherwise is not offered for this one.
    if (copy.value().conversation_id != conversation_id || copy.value().zolk_fingerprint != fingerprint)
        return Error("het bestand hoort bij een ander gesprek").context("review lezen: " + file.string());
    return std::optional<ReviewKopie>(std::move(copy).value());
}

Status delete_review_copy(const fs::path& data_folder, std::int64_t conversation_id, std::string_view fingerprint) {
    if (conversation_id <= 0) return Error(invalid_conversation_text);
    const fs::path file = review_copy_path(data_folder, conversation_id, fingerprint);
    std::lock_guard lock(reviews_lock());
    // The path comes from the arguments alone and nothing is decrypted, so a copy that can no
    // longer be read can still be deleted.
    return files::remove_file_with_retry(file).context("review wissen: " + file.string());
}

}  // namespace tolmare::notes
