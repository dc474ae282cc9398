/*
 * Turns a sync report into ordered JSON through one constant table, which ties each key to its
 * struct member and the kind of value written there; the table's order decides the order of the
 * keys.
 */
#include "sync/report.h"

#include "common/record_fields.h"

namespace tolmare::sync {

namespace sj = strict_json;

namespace {

constexpr auto sync_report_fields = sj::record<SyncReport>(
    "struct SyncReport",
    sj::member("geblokkeerd", &SyncReport::geblokkeerd, sj::Unsigned{}),
    sj::member("uploaded", &SyncReport::uploaded, sj::Unsigned{}),
    sj::member("remaining", &SyncReport::remaining, sj::Unsigned{}),
    sj::member("errors", &SyncReport::errors, sj::text_list),
    sj::member("reauth_required", &SyncReport::reauth_required, sj::Boolean{}));

}  // namespace

nlohmann::ordered_json sync_report_json(const SyncReport& report) { return sync_report_fields.page(report); }

}  // namespace tolmare::sync
