#include "sync/pass.h"

#include <algorithm>
#include <optional>
#include <spdlog/fmt/fmt.h>
#include <sys/stat.h>
#include <system_error>

#include "common/log.h"
#include "notes/notes_store.h"
#include "sync/notes_phase.h"
#include "upload/outcome.h"
#include "upload/sync_context.h"
#include "upload/upload_recording.h"
#include "vault/layout.h"
#include "vault/manifest.h"
#include "vault/vault_list.h"
#include "vault/vault_move.h"

namespace tolmare::sync {

namespace {

constexpr log::Target target = log::Target::sync;

// Any failure to read the status counts as missing.
bool present(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The folders in the vault by their names' bytes (for ids of one length: oldest first). No vault
// folder: none.
Result<std::vector<fs::path>> vault_folders(const fs::path& data_dir) {
    auto folders = vault::list_subfolders(data_dir / vault::vault_dir_name);
    if (!folders) {
        if (folders.error().code() == std::errc::no_such_file_or_directory) return std::vector<fs::path>{};
        return std::move(folders).error().context("vault-map lezen");
    }
    std::sort(folders.value().begin(), folders.value().end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return folders;
}

// Before the upload: finishes an unfinished move, releases a recording that waited for this
// very server, skips a blocked one. Answers whether the upload goes ahead.
bool ready_to_upload(upload::SyncContext& context, const fs::path& data_dir, const fs::path& folder,
                     SyncReport& report) {
    auto manifest = vault::read_manifest(folder);
    if (!manifest) {
        // Not this folder's own: blocked like a refused one, never sent and never deleted.
        if (manifest.error().is<vault::VreemdManifest>()) {
            report.errors.push_back(fmt::format("{}: {}", folder.string(), manifest.error().cause()));
            return false;
        }
        // The upload reads it again and reports why it cannot.
        return true;
    }
    if (manifest.value().bezig) {
        // The manifest reader refuses a local_id that is not a plain folder name.
        const fs::path plain = data_dir / vault::recordings_dir_name / manifest.value().local_id;
        if (auto done = vault::finish_pending_encryption(folder, plain); !done) {
            report.errors.push_back(fmt::format("{}: opslaan nog niet afgerond: {}", folder.string(), done.error().full()));
            return false;
        }
        // The move rewrote the manifest; a release below must not put back what it replaced.
        manifest = vault::read_manifest(folder);
        if (!manifest) return true;
    }
    vault::Manifest& m = manifest.value();
    if (m.wacht_op_bevestiging && m.zolk_fingerprint && *m.zolk_fingerprint == context.fingerprint) {
        m.geblokkeerd.reset();
        m.wacht_op_bevestiging = false;
        (void)vault::write_manifest(m, folder);  // a failed release is tried again next pass
        return true;
    }
    if (m.geblokkeerd) {
        report.errors.push_back(fmt::format("{}: {}", folder.string(), *m.geblokkeerd));
        return false;
    }
    return true;
}

// The upload, with one fresh start when the server lost the conversation or the track data
// must go to a new one. Answers the failure that is left.
std::optional<Error> upload_with_restart(upload::SyncContext& context, const fs::path& folder) {
    Status first = upload::upload_recording(context, folder);
    if (first) return std::nullopt;
    Error error = std::move(first).error();
    if (!error.is<upload::GesprekOnbekend>() && !error.is<upload::OpnieuwBeginnen>()) return error;

    log::warn(target, "opname gaat opnieuw als nieuw gesprek: {}", error.short_text());
    auto manifest = vault::read_manifest(folder);
    if (!manifest) return std::move(manifest).error();
    Status second = upload::upload_recording(context, folder, manifest.value().conversation_id);
    if (second) return std::nullopt;
    return std::move(second).error();
}

// Answers false when the recordings phase must end.
bool dispatch(const Error& error, const fs::path& folder, std::size_t position, SyncReport& report) {
    report.errors.push_back(fmt::format("{}: {}", folder.string(), error.full()));
    if (error.is<upload::Revoked>()) {
        report.reauth_required = true;
        log::warn(target, "sync gestopt: koppeling ingetrokken (401)");
        return false;
    }
    if (error.is<upload::TeGroot>() || error.is<upload::Geweigerd>() || error.is<upload::Onleesbaar>()) {
        if (auto manifest = vault::read_manifest(folder)) {
            manifest.value().geblokkeerd = error.short_text();
            (void)vault::write_manifest(manifest.value(), folder);  // blocked on the next refusal then
        }
        if (error.is<upload::Onleesbaar>())
            log::warn(target, "opname {} geblokkeerd: {}", position, error.full());
        else
            log::warn(target, "opname {} definitief geweigerd door de Zolk: {}", position, error.full());
    }
    log::warn(target, "sync van {} niet voltooid: {}", quoted_path(folder), error.full());
    return true;
}

}  // namespace

std::mutex& sync_pass_lock() {
    static std::mutex lock;
    return lock;
}

Result<SyncReport> sync_pass(const fs::path& data_dir, const PassSettings& settings) {
    std::lock_guard pass(sync_pass_lock());
    SyncReport report;
    if (!present(data_dir / vault::vault_dir_name) && !present(data_dir / vault::notes_dir_name)) return report;

    auto context = upload::build_sync_context(data_dir, settings.limit, settings.sleep);
    if (!context) return std::move(context).error();
    upload::SyncContext& ctx = context.value();
    ctx.link_notes = notes::link_note_to_conversation;

    auto folders = vault_folders(data_dir);
    if (!folders) return std::move(folders).error();
    for (std::size_t p = 0; p < folders.value().size(); ++p) {
        const fs::path& folder = folders.value()[p];
        if (!ready_to_upload(ctx, data_dir, folder, report)) continue;
        auto failure = upload_with_restart(ctx, folder);
        if (!failure) {
            ++report.uploaded;
            continue;
        }
        if (!dispatch(*failure, folder, p, report)) break;
    }
    if (!report.reauth_required) push_notes(ctx, data_dir, report, settings.before_note_read);

    const VaultCounts counts = count_vault_items(data_dir);
    report.remaining = counts.items;
    report.geblokkeerd = counts.blocked;
    return report;
}

VaultCounts count_vault_items(const fs::path& data_dir) {
    auto items = vault::list_vault(data_dir);
    if (!items) return {};
    VaultCounts counts{items.value().size(), 0};
    for (const auto& item : items.value())
        if (item.geblokkeerd) ++counts.blocked;
    return counts;
}

std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (const char c : path.string()) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (b < 0x20 || b == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", b);
                else
                    out += c;
        }
    }
    return out + "\"";
}

}  // namespace tolmare::sync
