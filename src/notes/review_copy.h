#pragma once
// The device's copy of a review the server has not confirmed yet: reviews/<id>-<server>.age,
// one file per conversation and server (<server> is the first 16 hex digits of the server's
// certificate fingerprint, so a conversation number of another server never meets it), the
// whole record encrypted to the vault identity and replaced whole at every save. The page
// writes it as the employee works and removes it once the server holds everything; a kill, a
// crash of the page or the end of the program leaves it for the next opening.
//
// The record is indented JSON with its eleven keys in field order; other keys are ignored on
// reading, a key given twice (also a section id) makes it unreadable. Every read and replace
// of the folder holds one process-wide lock.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tolmare::notes {

namespace fs = std::filesystem;

inline constexpr const char* reviews_dir_name = "reviews";

// A section's review: marked as correct, and its rewritten text (none: the report's own).
struct ReviewSectie {
    bool checked = false;
    std::optional<std::string> text{};

    bool operator==(const ReviewSectie&) const = default;
};

struct ReviewKopie {
    std::int64_t conversation_id = 0;
    std::string zolk_fingerprint{};
    std::optional<std::int64_t> base_report_version{};
    std::uint64_t revision = 0;  // the server's revision the local work builds on
    std::optional<std::string> title{};
    bool title_changed = false;
    std::vector<std::pair<std::string, ReviewSectie>> sections{};  // in the page's order
    std::vector<std::string> changed{};  // the section ids changed since the server confirmed
    std::optional<std::string> editor_section{};  // the open editor and what was typed in it
    std::optional<std::string> editor_text{};
    std::string updated_at{};  // decimal Unix milliseconds of the save

    bool operator==(const ReviewKopie&) const = default;
};

// Errors: the reader's message with its position.
Result<ReviewKopie> parse_review_copy(std::string_view text);
std::string review_copy_text(const ReviewKopie& copy);
// The same keys in the same order, for the page.
nlohmann::ordered_json review_copy_json(const ReviewKopie& copy);
// The page's argument, read by the rule of the stored file (through its text).
Result<ReviewKopie> review_copy_from_json(const nlohmann::json& value);

// <data_folder>/reviews/<conversation_id>-<first 16 of fingerprint>.age
fs::path review_copy_path(const fs::path& data_folder, std::int64_t conversation_id, std::string_view fingerprint);

// Encrypts `copy` (its conversation and server as given in it) into its file, creating the
// folder and the vault identity when there are none. Errors: "ongeldig gesprek", "reviewmap
// maken: <folder>: …", the encryption's.
Status save_review_copy(const fs::path& data_folder, const ReviewKopie& copy);
// None when there is no file. Errors: "ongeldig gesprek", "review ontsleutelen: …", "review
// lezen: <file>: …" (a record that does not read, or that names another conversation or server).
Result<std::optional<ReviewKopie>> read_review_copy(const fs::path& data_folder, std::int64_t conversation_id,
                                                    std::string_view fingerprint);
// No file is no work. Errors: "ongeldig gesprek", "review wissen: <file>: …".
Status delete_review_copy(const fs::path& data_folder, std::int64_t conversation_id, std::string_view fingerprint);

}  // namespace tolmare::notes
