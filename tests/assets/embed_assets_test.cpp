// The asset packer refuses an entry page that links a file the interface folder lacks, since
// the serving rule would answer that file with the entry page itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace tolmare::assets {
namespace {

struct Case {
    const char* name;
    std::string page;                      // the body of index.html
    std::vector<std::string> other_files;  // besides index.html
    std::string refusal;                   // empty: packed
};

TEST(EmbedAssets, EveryFileTheEntryPageLinksMustBeThere) {
    const std::vector<Case> cases = {
        {"all there", R"(<link rel="icon" href="logo.svg"><script type="module" src='app.js'></script>)",
         {"logo.svg", "app.js"}, ""},
        {"a missing style sheet", R"(<link rel="stylesheet" href="app.css"><script src="app.js"></script>)",
         {"app.js"}, "index.html links app.css"},
        {"a missing script in a folder", R"(<script type="module" src=./screens/start.js></script>)", {},
         "index.html links screens/start.js"},
        {"a rooted path", R"(<link href="/tokens.css">)", {"tokens.css"}, ""},
        {"other addresses are not files",
         R"(<a href="https://zolk.local:8443/">z</a><img src="data:image/png;base64,AA"><a href="#top">t</a>)"
         R"(<link href="//cdn.example/x.css">)",
         {}, ""},
        {"query and fragment are cut off", R"(<link href="app.css?v=2#x">)", {"app.css"}, ""},
        {"attributes that only end in src", R"(<div data-src="weg.png"></div>)", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_file(dir / "ui" / "index.html", "<!doctype html>" + c.page);
        for (const auto& f : c.other_files) test::write_file(dir / "ui" / f, "x");
        // Its messages go to standard error; the shell hands them to the pipe the test reads.
        test::Process packer("/bin/sh", {"-c", R"(exec "$0" "$1" "$2" 2>&1)", TOLMARE_EMBED_ASSETS_PATH,
                                         (dir / "ui").string(), (dir / "table.cpp").string()});
        packer.close_stdin();
        const auto said = packer.read_lines();
        const int code = packer.wait();
        if (c.refusal.empty()) {
            EXPECT_EQ(code, 0) << (said.empty() ? "" : said.front());
            EXPECT_TRUE(std::filesystem::exists(dir / "table.cpp"));
        } else {
            EXPECT_EQ(code, 1);
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said.front(), "embed_assets: " + c.refusal + ", which is not in " + (dir / "ui").string());
            EXPECT_FALSE(std::filesystem::exists(dir / "table.cpp"));
        }
    }
}

}  // namespace
}  // namespace tolmare::assets
