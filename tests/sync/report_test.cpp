// The report of a sync pass as the page reads it.

#include "sync/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolmare::sync {
namespace {

// Compares the serialised report as one string, so key order, number format and empty values all
// count. The keys are not in alphabetical order, which a plain nlohmann::json object would give;
// the conversion has to keep insertion order for this to hold.
TEST(SyncReportAnswer, GivesTheFiveKeysInOrder) {
    struct Case {
        SyncReport report;
        std::string page;
    };
    const std::vector<Case> cases = {
        {{}, R"({"geblokkeerd":0,"uploaded":0,"remaining":0,"errors":[],"reauth_required":false})"},
        {{2, 1, 3, {"17: de Zolk weigert deze opname: te kort", "notitie 18: onbereikbaar"}, true},
         R"({"geblokkeerd":2,"uploaded":1,"remaining":3,)"
         R"("errors":["17: de Zolk weigert deze opname: te kort","notitie 18: onbereikbaar"],"reauth_required":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(sync_report_json(c.report).dump(), c.page);
    }
}

}  // namespace
}  // namespace tolmare::sync
