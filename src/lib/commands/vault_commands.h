#pragma once
// The commands on the vault and the notes, on the application: the guards of the state, then
// the notes and vault modules with the data folder.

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
// `exporteer_opname`: the export folder in the Downloads folder ("Downloads-map niet gevonden:
// …"); also in a secondary instance.
Result<std::filesystem::path> exporteer_opname(App& app, std::string_view local_id);
// `verwijder_opname`: refused in a secondary instance; the recording's notes go too unless
// they still wait for the server.
Status verwijder_opname(App& app, std::string_view local_id);

}  // namespace tolmare::lib
