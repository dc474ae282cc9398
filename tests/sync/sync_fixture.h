#pragma once
// A device paired with a real zolk-dev over TLS, its secrets in a real keyring: recordings put
// into its vault and notes into its notes folder as the recorder and the notes commands leave
// them, and what the server received.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/client_config.h"
#include "config/credentials.h"
#include "notes/note_commands.h"
#include "notes/notes_store.h"
#include "platform/secret_store.h"
#include "support/fake_secret_store.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/zolk_dev.h"
#include "upload/sync_context.h"
#include "vault/manifest.h"
#include "vault/vault_file.h"
#include "vault/vault_fixture.h"
#include "vault/vault_identity.h"

namespace tolmare::test {

namespace fs = std::filesystem;

class PairedDevice : public ::testing::Test {
protected:
    TempHome home;
    KeyringSession keyring{home};
    FreshVaultScope fresh_vault{FreshVaultScope::keyring_store};
    ZolkDev zolk;
    LogCapture log{"tolmare_client_lib::sync"};
    std::string token;
    std::string fingerprint;

    void SetUp() override {
        ASSERT_TRUE(keyring.ready());
        config::set_cached_device_token(std::nullopt);
        token = zolk.pair_device();
        fingerprint = config::ca_fingerprint(zolk.ca_pem());
    }
    void TearDown() override { config::set_cached_device_token(std::nullopt); }

    fs::path data() const { return home.data_dir(); }
    fs::path folder(const std::string& id) const { return data() / "vault" / id; }

    // config.json, ca-cert.pem and the device token, as a pairing leaves them.
    void pair(const std::string& base_url = {}) {
        ASSERT_TRUE(config::write_client_config(data(), {base_url.empty() ? zolk.base_url() : base_url, 7, "laptop",
                                                         std::nullopt}));
        write_file(data() / "ca-cert.pem", zolk.ca_pem());
        ASSERT_TRUE(config::store_device_token(token));
        config::set_cached_device_token(std::nullopt);
        zolk.clear_requests();
    }

    // A finished recording with one short microphone track in the vault.
    fs::path recording(const std::string& id, std::optional<std::int64_t> conversation = std::nullopt,
                       std::optional<std::string> geblokkeerd = std::nullopt) {
        vault::Manifest m;
        m.local_id = id;
        m.meta.ctype = "intake";
        m.meta.consent = true;
        m.duration_sec = 1.5;
        m.started_at = id;
        m.tracks = {vault::TrackEntry{"mic", "mic.wav.age", false, false}};
        m.conversation_id = conversation;
        m.geblokkeerd = std::move(geblokkeerd);
        return recording(m);
    }
    fs::path recording(const vault::Manifest& m) {
        const fs::path dir = folder(m.local_id);
        fs::create_directories(dir);
        const std::string wav = vault::test_vault::repaired(vault::test_vault::wav_bytes(3200));
        EXPECT_TRUE(vault::encrypt_to_vault_file(
            {reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()}, dir / "mic.wav.age"));
        EXPECT_TRUE(vault::write_manifest(m, dir));
        return dir;
    }
    vault::Manifest manifest(const std::string& id) const { return vault::read_manifest(folder(id)).value(); }

    // A saved note, then bound as given (no conversation: not bound).
    void note(const std::string& id, const std::string& text, std::optional<std::int64_t> conversation,
              std::optional<std::string> server = std::nullopt) {
        ASSERT_TRUE(notes::save_note(data(), id, text, 1712345678000).ok());
        if (conversation) {
            ASSERT_TRUE(notes::link_note_to_conversation(data(), id, *conversation, server.value_or(fingerprint)));
        }
    }
    std::optional<notes::NotitieMeta> note_meta(const std::string& id) const {
        auto meta = notes::read_note_meta(data() / "notities" / id);
        return meta ? std::optional(meta.value()) : std::nullopt;
    }

    // A conversation on the server, as a create request of the device makes it.
    std::int64_t conversation() {
        auto ctx = upload::build_sync_context(data());
        EXPECT_TRUE(ctx.ok());
        auto reply = upload::send_via_routes(ctx.value(), {upload::Method::post, "/api/v1/recordings",
                                                         upload::JsonBody{R"({"ctype":"vrij","title":null,"goal":null,)"
                                                                        R"("participants":null,"consent":true})"},
                                                         {}, "aanmaken"});
        EXPECT_TRUE(reply.ok());
        const auto id = nlohmann::json::parse(reply.value().body.value())["conversation_id"].get<std::int64_t>();
        zolk.clear_requests();
        return id;
    }
    // The server's notes: conversation id -> {revision, text}.
    nlohmann::json server_notes() { return zolk.control("GET", "/__zolk/notes", nullptr)["notes"]; }
    void set_server_notes(std::int64_t cid, int revision, const std::string& text) {
        zolk.control("PUT", "/__zolk/notes/" + std::to_string(cid), {{"revision", revision}, {"text", text}});
    }
    // "METHOD path" of every request so far.
    std::vector<std::string> request_lines() {
        std::vector<std::string> out;
        for (const auto& r : zolk.requests())
            out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }
};

}  // namespace tolmare::test
