#include <toolbox/path.h>

#include "toolbox_test_util.h"

#include <gtest/gtest.h>

using namespace toolbox_test;

namespace {

struct Case2 {
    const char* a;
    const char* b;
    const char* expected;
};

TEST(ToolboxPathTest, CleanupTrimsWhitespaceAndTrailingSlashes) {
    const Case2 cases[] = {
        {" /ext/a/ \n", nullptr, "/ext/a"}, {"/", nullptr, "/"}, {"///", nullptr, "/"},
        {"\t/ext//\r", nullptr, "/ext"},    {"  ", nullptr, ""}, {"a b/", nullptr, "a b"},
    };
    for(const auto& c : cases) {
        auto s = make_string(c.a);
        path_cleanup(s.get());
        EXPECT_EQ(str(s.get()), c.expected) << "input '" << c.a << "'";
    }
}

TEST(ToolboxPathTest, AppendJoinsWithOneSeparator) {
    const Case2 cases[] = {
        {"/ext/", "/a/", "/ext/a"},   {"", "b", "b"},  {"/", "b", "/b"}, {"/ext", " c/d ", "/ext/c/d"},
        {"/ext ", "//e//", "/ext/e"}, {"x", "", "x/"},
    };
    for(const auto& c : cases) {
        auto s = make_string(c.a);
        path_append(s.get(), c.b);
        EXPECT_EQ(str(s.get()), c.expected) << c.a << " + " << c.b;

        auto out = make_string("junk");
        path_concat(c.a, c.b, out.get());
        EXPECT_EQ(str(out.get()), c.expected) << c.a << " + " << c.b;
    }
}

TEST(ToolboxPathTest, DirnameAndBasename) {
    struct {
        const char* path;
        const char* dirname;
        const char* basename;
    } cases[] = {
        {"/ext/apps/a.txt", "/ext/apps", "a.txt"},
        {"/ext", "", "ext"},
        {"/ext/dir/ ", "/ext", "dir"},
        {"plain", "plain", "plain"},
        {"/", "", ""},
    };
    for(const auto& c : cases) {
        auto d = make_string();
        auto b = make_string();
        path_extract_dirname(c.path, d.get());
        path_extract_basename(c.path, b.get());
        EXPECT_EQ(str(d.get()), c.dirname) << c.path;
        EXPECT_EQ(str(b.get()), c.basename) << c.path;
    }
}

TEST(ToolboxPathTest, FilenameWithAndWithoutExtension) {
    struct {
        const char* path;
        bool trim;
        const char* expected;
    } cases[] = {
        {"/file.txt", true, "file"},    {"/file.txt", false, "file.txt"}, {".hidden", true, ".hidden"},
        {"/a/b.tar.gz", true, "b.tar"}, {"noext", true, "noext"},         {"/dir/", true, ""},
    };
    for(const auto& c : cases) {
        auto p = make_string(c.path);
        auto n = make_string();
        path_extract_filename(p.get(), n.get(), c.trim);
        EXPECT_EQ(str(n.get()), c.expected) << c.path;
    }

    const Case2 no_ext[] = {
        {"/ext/a/file.txt", nullptr, "file"},
        {"file", nullptr, "file"},
        {".hidden", nullptr, ""},
        {"/x/y.z.w", nullptr, "y.z"},
    };
    for(const auto& c : no_ext) {
        auto n = make_string();
        path_extract_filename_no_ext(c.a, n.get());
        EXPECT_EQ(str(n.get()), c.expected) << c.a;
    }
}

TEST(ToolboxPathTest, NormalizeResolvesDotsAndEscapes) {
    struct {
        const char* path;
        bool escape;
        const char* expected;
    } cases[] = {
        {"/a/./b/../c", false, "/a/c"},
        {"a/../../b", true, "../b"},
        {"a/../../b", false, "b"},
        {"/../a", true, "/a"},
        {"//a//b/", false, "/a/b"},
        {"../../x/./y", true, "../../x/y"},
        {"a/..", false, ""},
        {"/", false, "/"},
        {"..", true, ".."},
    };
    for(const auto& c : cases) {
        auto out = make_string();
        path_normalize(c.path, out.get(), c.escape);
        EXPECT_EQ(str(out.get()), c.expected) << c.path << " escape=" << c.escape;
    }

    // A relative result is appended to what the output holds.
    auto out = make_string("base/");
    path_normalize("x/./y", out.get(), false);
    EXPECT_EQ(str(out.get()), "base/x/y");
}

TEST(ToolboxPathTest, ReplacePrefixOnlyOnWholeSegments) {
    struct {
        const char* path;
        const char* old_prefix;
        const char* new_prefix;
        bool ok;
        const char* expected;
    } cases[] = {
        {"/data/file", "/data", "/ext/apps_data/app", true, "/ext/apps_data/app/file"},
        {"/database", "/data", "/ext", false, ""},
        {"/data", "/data/", "/ext", true, "/ext"},
        {"/data/", "/data", "/ext/", true, "/ext"},
        {"/other/x", "/data", "/ext", false, ""},
        {"/a/b", "/", "/ext", true, "/ext/a/b"},
        {"rel/x", "", "/ext", true, "/ext/rel/x"},
        {"/abs", "", "/ext", false, ""},
        {"/data//x ", "/data", "/e", true, "/e//x"},
    };
    for(const auto& c : cases) {
        auto out = make_string("");
        EXPECT_EQ(path_replace_prefix(c.path, c.old_prefix, c.new_prefix, out.get()), c.ok)
            << c.path << " " << c.old_prefix;
        if(c.ok) {
            EXPECT_EQ(str(out.get()), c.expected) << c.path << " " << c.old_prefix;
        }
    }
}

TEST(ToolboxPathDeathTest, NullArgumentsStopTheSystem) {
    auto s = make_string();
    EXPECT_CRASH(path_append(s.get(), nullptr));
    EXPECT_CRASH(path_cleanup(nullptr));
}

} // namespace
