/*
 * Brings locally pending notes to the paired server, one after another. push_notes picks from the
 * listing, and NoteSender reads each note afresh, uploads it and then confirms it, settles a
 * conflict or handles a lost conversation. An empty Outcome means there is nothing to report,
 * which includes notes that were skipped. A revoked pairing ends the run at once; other failures
 * are gathered and the next note gets its turn.
 */
#include "sync/notes_phase.h"

#include <optional>
#include <spdlog/fmt/fmt.h>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "notes/notes_store.h"
#include "upload/outcome.h"
#include "upload/upload_notes.h"
#include "vault/layout.h"
#include "vault/manifest.h"

namespace tolmare::sync {

namespace {

namespace fs = std::filesystem;
using notes::NotitieMeta;

constexpr log::Target target = log::Target::sync;
constexpr const char* other_version_text = "de Zolk heeft een andere versie; de tekst blijft op dit apparaat";

// A note goes to its conversation only when that conversation is on the paired server.
bool bound_here(const NotitieMeta& meta, const std::string& fingerprint) {
    // A note without a stored fingerprint counts as belonging here. True also guarantees a
    // conversation id, which send relies on when it dereferences it.
    return meta.conversation_id && (!meta.zolk_fingerprint || *meta.zolk_fingerprint == fingerprint);
}

// Nothing to report, or the note's failure.
using Outcome = std::optional<Error>;

class NoteSender {
public:
    // Both arguments are kept as references and must outlive the sender.
    NoteSender(upload::SyncContext& context, const fs::path& data_dir) : context_(context), data_(data_dir) {}

    Outcome send(const std::string& local_id) {
        auto note = notes::read_note(data_, local_id);
        if (!note) return std::move(note).error();
        if (!note.value()) return std::nullopt;  // gone since the listing
        const notes::Note& n = *note.value();
        // The metadata read with the text decides where it goes: a note linked anew since the
        // listing goes to its new conversation.
        if (!bound_here(n.meta, context_.fingerprint)) return std::nullopt;
        const std::int64_t cid = *n.meta.conversation_id;

        auto revision = upload::upload_notes(context_, cid, n.text, n.meta.server_revisie);
        // Passes the local revision read together with the sent text, not a newer one, so the
        // confirmation names exactly what was uploaded even if the note was edited meanwhile.
        if (revision) return confirm(local_id, n.meta.revisie, revision.value());
        if (revision.error().is<upload::NotitieConflict>()) return settle_conflict(local_id, cid, n);
        if (revision.error().is<upload::GesprekOnbekend>()) return conversation_gone(local_id, cid);
        return std::move(revision).error();
    }

private:
    Outcome confirm(const std::string& local_id, std::uint64_t sent, std::uint64_t server_revision) {
        auto confirmed = notes::confirm_note(data_, local_id, sent, server_revision);
        if (!confirmed) return std::move(confirmed).error();
        log::info(target, "notities van opname {} bevestigd door de Zolk", local_id);
        return std::nullopt;
    }

    Outcome settle_conflict(const std::string& local_id, std::int64_t cid, const notes::Note& note) {
        auto server = upload::fetch_notes(context_, cid);
        if (!server) return std::move(server).error();
        // The server already holds this text, so confirming with its revision is enough and
        // nothing is sent again.
        if (server.value().text == note.text) return confirm(local_id, note.meta.revisie, server.value().revision);
        // A blank server text has nothing to lose, so the note is sent again on top of the
        // revision just fetched: if that is 7, the upload names 7. Another conflict at this point
        // is returned as an ordinary error, so there is one retry and no loop.
        if (text::trim(server.value().text).empty()) {
            auto revision = upload::upload_notes(context_, cid, note.text, server.value().revision);
            if (revision) return confirm(local_id, note.meta.revisie, revision.value());
            if (revision.error().is<upload::GesprekOnbekend>()) return conversation_gone(local_id, cid);
            return std::move(revision).error();
        }
        // Two differing texts: neither is overwritten. The error below is returned even when
        // marking succeeds, so that the conflict reaches the report.
        if (auto marked = notes::mark_note_conflict(data_, local_id, server.value().revision); !marked)
            return std::move(marked).error();
        return Error(other_version_text);
    }

    // The server lost the conversation. While the recording still waits in the vault it gets a
    // new conversation, and its upload links the note there; deleting the note now would lose
    // the only copy of it.
    Outcome conversation_gone(const std::string& local_id, std::int64_t cid) {
        auto manifest = vault::read_manifest(data_ / vault::vault_dir_name / local_id);
        // The note stays while the manifest is readable and not `afgerond`, or fails with
        // VreemdManifest. With an `afgerond` manifest, or another read error, the note's folder is
        // deleted.
        if (manifest ? !manifest.value().afgerond : manifest.error().is<vault::VreemdManifest>()) return std::nullopt;
        log::warn(target, "notities van opname {}: gesprek {} bestaat niet meer op de Zolk — lokale notities opgeruimd",
                  local_id, cid);
        if (auto deleted = notes::delete_note_dir(data_, local_id); !deleted) return std::move(deleted).error();
        return std::nullopt;
    }

    upload::SyncContext& context_;
    const fs::path& data_;
};

}  // namespace

void push_notes(upload::SyncContext& context, const fs::path& data_dir, SyncReport& report,
                const std::function<void(const std::string&)>& before_read) {
    NoteSender sender(context, data_dir);
    // Held apart from the report until the loop ends, because a revoked pairing returns early and
    // reports just itself.
    std::vector<std::string> gathered;
    for (const auto& listed : notes::list_pending_notes(data_dir)) {
        if (!bound_here(listed, context.fingerprint)) continue;
        // Runs between the listing and the read, so what the callback changes in the stored note
        // is still seen by send.
        if (before_read) before_read(listed.local_id);
        Outcome failure = sender.send(listed.local_id);
        if (!failure) continue;
        if (failure->is<upload::Revoked>()) {
            report.reauth_required = true;
            report.errors.push_back("notities: " + failure->full());
            return;
        }
        gathered.push_back(fmt::format("notities van opname {}: {}", listed.local_id, failure->full()));
    }
    report.errors.insert(report.errors.end(), gathered.begin(), gathered.end());
}

}  // namespace tolmare::sync
