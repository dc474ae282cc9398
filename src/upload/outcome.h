#pragma once
// The answers of a sync pass that a caller several steps up must treat apart from an ordinary
// failure. Each is a marker on the error that the failed request or upload step creates, so
// the marker always sits on the innermost link of its chain; callers test `err.is<Revoked>()`,
// never the text. The text is the link's own cause, the one thing the kind adds to a chain:
// the short form of such an error without context is that text.

#include <string_view>

#include "common/error.h"

namespace tolmare::upload {

// The recording belongs to another server than the paired one; it waits for the user.
struct AndereZolk {
    static constexpr std::string_view text = "opname hoort bij een andere Zolk — wacht op bevestiging";
};
// The server has no chunk endpoint: the track goes in one body.
struct GeenChunkPad {
    static constexpr std::string_view text = "deze Zolk kent nog geen chunk-upload (404)";
};
// The server does not know (or no longer knows) the conversation.
struct GesprekOnbekend {
    static constexpr std::string_view text = "de Zolk kent dit gesprek niet (meer)";
};
// The server's notes changed since the revision the device knew.
struct NotitieConflict {
    static constexpr std::string_view text = "de notities op de Zolk zijn intussen gewijzigd (409)";
};
// Downsampled track data may not join the conversation that holds parts of the original.
struct OpnieuwBeginnen {
    static constexpr std::string_view text =
        "spoor is omlaag geresampled; de upload begint opnieuw onder een nieuw gesprek";
};
// 401: the device's pairing was revoked.
struct Revoked {
    static constexpr std::string_view text = "koppeling verbroken (401) — apparaat opnieuw koppelen";
};
// 413: too large for this server; it stays on the device.
struct TeGroot {
    static constexpr std::string_view text =
        "de opname is te lang voor deze Zolk (413) — hij blijft lokaal bewaard, maar wordt niet automatisch "
        "verstuurd";
};
// The server refused to create the conversation; the text carries its reason.
struct Geweigerd {
    static constexpr std::string_view prefix = "de Zolk weigert deze opname: ";
};
// A track's vault file cannot be read (gone, empty or damaged); the recording stays on the
// device for export of what can be read. The text carries the cause.
struct Onleesbaar {
    static constexpr std::string_view prefix =
        "een spoor van deze opname is niet te lezen — de opname blijft lokaal bewaard, maar wordt niet verstuurd: ";
};

// A fresh error of one of the kinds without payload.
template <class Kind>
Error outcome() {
    return std::move(Error(std::string(Kind::text)).template mark<Kind>());
}
// "de Zolk weigert deze opname: <reason>".
Error geweigerd(std::string_view reason);
// Onleesbaar's prefix followed by the cause's full text.
Error onleesbaar(const Error& cause);

}  // namespace tolmare::upload
