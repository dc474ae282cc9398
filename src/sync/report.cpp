#include "sync/report.h"

namespace tolmare::sync {

nlohmann::ordered_json sync_report_json(const SyncReport& report) {
    nlohmann::ordered_json out;
    out["geblokkeerd"] = report.geblokkeerd;
    out["uploaded"] = report.uploaded;
    out["remaining"] = report.remaining;
    out["errors"] = report.errors;
    out["reauth_required"] = report.reauth_required;
    return out;
}

}  // namespace tolmare::sync
