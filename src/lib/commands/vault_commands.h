#pragma once
// The commands on the vault and the notes, on the application: the guards of the state, then
// the notes and vault modules with the data folder.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "notes/note_meta.h"

namespace tolmare::lib {

class App;

// `notitie_bewaren`: refused in a secondary instance; saves at the wall clock's time.
Result<notes::NotitieMeta> notitie_bewaren(App& app, std::string_view local_id, std::string_view text);
// `notitie_lezen`: null or the note's text and counters; also in a secondary instance.
Result<nlohmann::ordered_json> notitie_lezen(App& app, std::string_view local_id);
// `review_bewaren`: refused in a secondary instance; keeps `review` (the page's record, read by
// the rule of the stored file) as the device copy of conversation `conversation_id` on the
// paired server ("geen gekoppelde Zolk" without one), or removes that copy for null.
Status review_bewaren(App& app, std::int64_t conversation_id, const nlohmann::json& review);
// `review_lezen`: null, or the device copy of the conversation on the paired server; also in a
// secondary instance.
Result<nlohmann::ordered_json> review_lezen(App& app, std::int64_t conversation_id);
// `exporteer_opname`: the export folder in the Downloads folder ("Downloads-map niet gevonden:
// …"); also in a secondary instance.
Result<std::filesystem::path> exporteer_opname(App& app, std::string_view local_id);
// `verwijder_opname`: refused in a secondary instance; the recording's notes go too unless
// they still wait for the server.
Status verwijder_opname(App& app, std::string_view local_id);

}  // namespace tolmare::lib
