/*
 * Checks this build's record against fixed values, then checks that NULL gives the same answers as
 * the record itself and that the branch number does not depend on the record. The expected version
 * text holds only while no installed version has been set in the process, because such a text
 * would replace it.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

namespace {

TEST(Version, RecordHasThisBuildsFixedValues) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_STREQ(version_get_version(v), "r1072");
    EXPECT_STREQ(version_get_builddate(v), "2026-11-17");
    EXPECT_EQ(version_get_target(v), 22);
    EXPECT_STREQ(version_get_firmware_origin(v), "Official");
    // The hash is git's short form, or "unknown" when built outside git.
    const std::string hash = version_get_githash(v);
    // regex_match has to cover the whole string, so a longer hash or a "-dirty" suffix fails.
    EXPECT_TRUE(hash == "unknown" || std::regex_match(hash, std::regex("[0-9a-f]{8}"))) << hash;
    EXPECT_FALSE(std::string(version_get_gitbranch(v)).empty());
}

TEST(Version, NullRecordMeansThisBuild) {
    const Version* v = version_get();
    EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(v));
    EXPECT_STREQ(version_get_gitbranch(nullptr), version_get_gitbranch(v));
    EXPECT_STREQ(version_get_builddate(nullptr), version_get_builddate(v));
    EXPECT_STREQ(version_get_version(nullptr), version_get_version(v));
    EXPECT_STREQ(version_get_firmware_origin(nullptr), version_get_firmware_origin(v));
    EXPECT_STREQ(version_get_git_origin(nullptr), version_get_git_origin(v));
    EXPECT_EQ(version_get_target(nullptr), version_get_target(v));
    EXPECT_EQ(version_get_dirty_flag(nullptr), version_get_dirty_flag(v));
}

TEST(Version, BranchNumberIsAlwaysZero) {
    // The other fields stay zero, so their string pointers are null; only the branch is filled in
    // and read back, which shows that a foreign record is not replaced by this build's.
    Version other{};
    other.git_branch = "feature";
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_STREQ(version_get_gitbranch(&other), "feature");
}

} // namespace
