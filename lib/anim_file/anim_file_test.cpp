// Animation reader on a card: files from our encoder in every colour format, mask kind and pixel
// compression; sections, looping and pending switches; the sub-pixel cut; malformed files and
// frames, each refused without a crash.
#include "anim_file_internal.h"
#include "anim_file_test_support.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "addons_test_support.h"

namespace {

using addons_test::Card;
using anim_test::FileBuilder;
using anim_test::FrameSpec;
using anim_test::read_u32_at;

// Plays animation bytes through the public reader functions and compares the caller's BGRA buffer,
// the reported index and the flags with values worked out here. The bytes come from a fixture file
// or from FileBuilder; open() puts them on the card under this directory and opens them, and
// play() also attaches out_ as the output buffer. The fixture object holds the reader and its
// buffer together, so a test steps with anim_file_frame() and then looks at out_. Broken input
// comes in two tables: files that the open must refuse, and valid files whose second frame must
// fail while it is decoded.
const std::string kDir = "/ext/anim_test/";

// Looks for the log tag and the generic message separately, so both must occur somewhere in the
// captured text. Both are spelled out instead of taken from ANIM_FILE_LOG_TAG and
// ANIM_FILE_ERROR_MESSAGE, so a change to either macro has to be repeated here.
bool logged(const orvo_test::LogCapture& log) {
    const std::string text = log.text();
    return text.find("AnimFile") != std::string::npos &&
           text.find("Error! Enable ANIM_FILE_DETAILED_ERRORS for detail") != std::string::npos;
}

std::string fixture(const std::string& name) {
    return anim_test::read_host_file(std::string(ANIM_FIXTURE_DIR) + "/" + name);
}

// The formulas of tests/make_fixtures.py.
std::vector<uint8_t> expected_pixel(const std::string& fmt, int f, int x, int y) {
    // For f 1, x 2, y 0 this is 43 % 16 = 11, which gives gray 176. With x up to 4, y up to 2 and
    // f up to 2 every channel below stays within one byte. The channel order is blue, green, red,
    // alpha.
    const int v = (7 * x + 13 * y + 29 * f) % 16;
    if(fmt == "gray4") return {uint8_t(v * 16), uint8_t(v * 16), uint8_t(v * 16), 255};
    if(fmt == "bgr888") return {uint8_t(16 * v), uint8_t(40 * x), uint8_t(60 * y + 10 * f), 255};
    return {uint8_t(16 * v), uint8_t(40 * x), uint8_t(60 * y + 10 * f), uint8_t(255 - 20 * x)};
}

// Rebuilds the picture after frame `index` from the generations of pixels laid over each other: a
// frame changes only the positions in its mask and the rest keep their older value. Frame 1 renews
// the 8 positions with an even x + y, frame 2 only the corner (4, 2), and index 3 expects the same
// picture as index 2.
std::vector<uint8_t> expected_frame(const std::string& fmt, int index) {
    std::vector<uint8_t> out;
    for(int y = 0; y < 3; y++) {
        for(int x = 0; x < 5; x++) {
            int f = 0;
            if(index >= 1 && (x + y) % 2 == 0) f = 1;
            if(index >= 2 && x == 4 && y == 2) f = 2;
            auto px = expected_pixel(fmt, f, x, y);
            out.insert(out.end(), px.begin(), px.end());
        }
    }
    return out;
}

class AnimFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Card::get();
    }
    void TearDown() override {
        // A test that keeps a reader must store it in anim_, or nothing frees it. The reader goes
        // before out_ is destroyed, so it never outlives the buffer it points to.
        if(anim_) anim_file_free(anim_);
    }

    // Returns the reader without storing it in anim_; the caller has to do that unless it expects
    // NULL.
    AnimFile* open(const std::string& name, const std::string& bytes, AnimFileOption option = AnimFileOptionNone) {
        Card::get().put(kDir + name, bytes);
        return anim_file_alloc(Card::get().storage(), (kDir + name).c_str(), option);
    }

    /** Opens and sets an output buffer of the animation's size. */
    AnimFile* play(const std::string& name, const std::string& bytes, AnimFileOption option = AnimFileOptionNone) {
        anim_ = open(name, bytes, option);
        if(!anim_) return nullptr;
        AnimFileInfo info = anim_file_info(anim_);
        // The 0xEE fill makes bytes that the reader leaves unwritten differ from the expected
        // pictures. After the next line the reader holds out_.data(), so out_ must not be resized
        // while the animation plays.
        out_.assign(info.width * info.height * 4, 0xEE);
        anim_file_set_out_buf(anim_, info.width, info.height, out_.data());
        return anim_;
    }

    AnimFile* anim_ = nullptr;
    std::vector<uint8_t> out_;
};

// ---- Every colour format, mask kind and pixel compression -------------------------------------

struct FormatCase {
    // The three parts are joined with underscores to form both the fixture's file name and the
    // test's name, so they must match the generated files and use only characters that GoogleTest
    // accepts in names.
    std::string format, mask, pixels;
};

class AnimFileFormats : public AnimFileTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(AnimFileFormats, DecodesEveryFrameAndFinishes) {
    const FormatCase& c = GetParam();
    const std::string name = c.format + "_" + c.mask + "_" + c.pixels + ".anim";
    ASSERT_TRUE(play(name, fixture(name)));
    AnimFileInfo info = anim_file_info(anim_);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(info.fps, 10u);
    EXPECT_EQ(info.frames, 4u);
    for(int i = 0; i < 4; i++) {
        AnimFileFrameInfo fi = anim_file_frame(anim_);
        ASSERT_FALSE(fi.flags & AnimFileFrameFlagError) << "frame " << i;
        // The counter before the call advanced it: one behind the picture after the first frame.
        EXPECT_EQ(fi.index, size_t(i == 0 ? 0 : i - 1));
        // Last comes together with the final picture, not on the call after it.
        EXPECT_EQ(bool(fi.flags & AnimFileFrameFlagLast), i == 3);
        EXPECT_EQ(bool(fi.flags & AnimFileFrameFlagSwitchToRequested), i == 0);
        EXPECT_EQ(out_, expected_frame(c.format, i)) << "frame " << i;
    }
    // Compares the whole flag byte, so neither Last nor Error may be repeated, and a second call
    // past the end must give the same answer.
    EXPECT_EQ(anim_file_frame(anim_).flags, AnimFileFrameFlagFinished);
    EXPECT_EQ(anim_file_frame(anim_).flags, AnimFileFrameFlagFinished);
    EXPECT_EQ(out_, expected_frame(c.format, 3)); // the last picture stays
}

// Three formats, three masks and three compressions give 27 files. The fully black and fully white
// masks are not varied here.
std::vector<FormatCase> all_format_cases() {
    std::vector<FormatCase> cases;
    for(const char* f : {"bgr888", "gray4", "bgra8888"}) {
        for(const char* m : {"rle_black", "rle_white", "bitmap"}) {
            for(const char* p : {"raw", "rle", "qoi"}) cases.push_back({f, m, p});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Encoder, AnimFileFormats, ::testing::ValuesIn(all_format_cases()), [](const auto& info) {
    return info.param.format + "_" + info.param.mask + "_" + info.param.pixels;
});

TEST_F(AnimFileTest, TheSameFramesThroughTheIntermediateBufferAtOffsetZero) {
    ASSERT_TRUE(play("bgra_inter.anim", fixture("bgra8888_bitmap_qoi.anim"), AnimFileOptionIntermediateInternalBuffer));
    for(int i = 0; i < 4; i++) {
        ASSERT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
        EXPECT_EQ(out_, expected_frame("bgra8888", i)) << "frame " << i;
    }
}

TEST_F(AnimFileTest, RunLengthMaskWithRunsLongerThan255) {
    ASSERT_TRUE(play("long_run.anim", fixture("long_run.anim")));
    // The first frame only lays the ground; the run under test belongs to the second one.
    anim_file_frame(anim_);
    ASSERT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    for(size_t i = 0; i < 400; i++) {
        // The white run covers positions 10 to 309, which is 300 positions and more than one byte
        // can count. Checking both sides of it catches a run that ends early or late.
        const uint8_t expect = (i >= 10 && i < 310) ? 9 : 0;
        ASSERT_EQ(out_[i * 4], expect) << "position " << i;
        ASSERT_EQ(out_[i * 4 + 3], 255) << "position " << i;
    }
}

// ---- Sub-pixel cut ----------------------------------------------------------------------------

TEST_F(AnimFileTest, SubPixelOffsetsSplitAPixelAtTheKernelsWeights) {
    ASSERT_TRUE(play("dot.anim", fixture("dot.anim"), AnimFileOptionIntermediateInternalBuffer));
    ASSERT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    // Reads the blue byte of a pixel in the 5-pixel-wide output. It looks at out_ anew on each
    // call, so it sees the redraw done by anim_file_set_offset() without another frame being
    // played.
    auto at = [this](int x, int y) { return out_[size_t(y * 5 + x) * 4]; };
    EXPECT_EQ(at(2, 1), 255);
    EXPECT_EQ(at(1, 1), 0);

    // x 0.25: whole offset 0, fraction -0.25: 3/4 of the pixel stays, 1/4 goes one to the left.
    anim_file_set_offset(anim_, 0.25f, 0);
    // 255 x 0.75 = 191.25 and 255 x 0.25 = 63.75 are both cut to whole numbers, not rounded, so
    // the two parts add up to 254.
    EXPECT_EQ(at(2, 1), 191);
    EXPECT_EQ(at(1, 1), 63);
    EXPECT_EQ(at(3, 1), 0);
    // Alpha falls to 191 as well because the neighbour that supplies the other quarter is
    // transparent; an opaque one would keep it at 255.
    EXPECT_EQ(out_[size_t(1 * 5 + 2) * 4 + 3], 191); // alpha too

    // x -1.5: whole offset -2, fraction -0.5: halves two and one pixel to the right.
    anim_file_set_offset(anim_, -1.5f, 0);
    // Offsets are absolute: the dot moves 1.5 pixels from its original place, not from where the
    // 0.25 before had left it.
    EXPECT_EQ(at(2, 1), 0);
    EXPECT_EQ(at(3, 1), 127);
    EXPECT_EQ(at(4, 1), 127);

    // y 1: the picture moves a whole row; pixels that leave it are transparent black.
    anim_file_set_offset(anim_, 0, 1.0f);
    // The dot moves from row 1 up to row 0, so a positive y moves the picture up just as a
    // positive x moves it left.
    EXPECT_EQ(at(2, 0), 255);
    EXPECT_EQ(at(2, 1), 0);
    EXPECT_EQ(out_[size_t(2 * 5 + 2) * 4 + 3], 0);
}

TEST_F(AnimFileTest, SmallerOutputThanThePictureWithTheIntermediateBuffer) {
    // Uses open() because play() would size the buffer to the whole 5 x 3 picture.
    anim_ = open("dot_small.anim", fixture("dot.anim"), AnimFileOptionIntermediateInternalBuffer);
    ASSERT_TRUE(anim_);
    out_.assign(3 * 2 * 4, 0xEE);
    anim_file_set_out_buf(anim_, 3, 2, out_.data());
    ASSERT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    // The dot at (2, 1) keeps its coordinates, so the smaller output shows the top left part of
    // the picture. Its index is now 1 * 3 + 2 because rows are 3 pixels long.
    EXPECT_EQ(out_[size_t(1 * 3 + 2) * 4], 255);
    // Zero instead of the 0xEE fill shows that the background was written too.
    EXPECT_EQ(out_[0], 0);
}

TEST_F(AnimFileTest, MisuseStopsTheSystem) {
    ASSERT_TRUE(play("dot_misuse.anim", fixture("dot.anim")));
    // EXPECT_DEATH runs the call in a child process, so anim_ is still usable for the checks that
    // follow.
    EXPECT_DEATH(anim_file_set_offset(anim_, 0.5f, 0), "orvo_check failed");
    std::vector<uint8_t> wrong(4 * 3 * 4);
    EXPECT_DEATH(anim_file_set_out_buf(anim_, 4, 3, wrong.data()), "orvo_check failed");
    EXPECT_DEATH(anim_file_set_section(anim_, 0, nullptr), "orvo_check failed");
    // This path was not put on the card by the test, so the option has to be checked before a
    // failed open could return NULL.
    EXPECT_DEATH(anim_file_alloc(Card::get().storage(), "/ext/x.anim", AnimFileOptionMAX), "orvo_check failed");
}

// ---- Sequence ---------------------------------------------------------------------------------

class AnimFileSections : public AnimFileTest {
protected:
    void SetUp() override {
        AnimFileTest::SetUp();
        ASSERT_TRUE(play("sections.anim", fixture("sections.anim")));
    }
    /** (frame index reported, picture value shown, flags) */
    std::tuple<size_t, int, uint8_t> next() {
        AnimFileFrameInfo fi = anim_file_frame(anim_);
        // The division recovers the number of the frame shown, as the first pixel's blue value in
        // this fixture is ten times the frame number. Index and picture can differ: the index is
        // the counter before the call.
        return {fi.index, out_[0] / 10, fi.flags};
    }
};

TEST_F(AnimFileSections, DefaultPlaysOnceThenFinishes) {
    EXPECT_EQ(next(), std::make_tuple(size_t(0), 0, uint8_t(AnimFileFrameFlagSwitchToRequested)));
    for(int i = 1; i < 5; i++) EXPECT_EQ(next(), std::make_tuple(size_t(i - 1), i, uint8_t(0)));
    EXPECT_EQ(next(), std::make_tuple(size_t(4), 5, uint8_t(AnimFileFrameFlagLast)));
    EXPECT_EQ(std::get<2>(next()), AnimFileFrameFlagFinished);
}

TEST_F(AnimFileSections, LaterRecordOfANameWinsAndLoops) {
    ASSERT_TRUE(anim_file_set_section(anim_, AnimFilePlayFlagLoop, "loop"));
    // Without FinishCurrent the switch takes effect in anim_file_set_section(), so the counter
    // already stands at 2 when the frame is asked for.
    EXPECT_EQ(next(), std::make_tuple(size_t(2), 2, uint8_t(AnimFileFrameFlagSwitchToRequested)));
    EXPECT_EQ(next(), std::make_tuple(size_t(2), 3, uint8_t(0)));
    EXPECT_EQ(next(), std::make_tuple(size_t(3), 4, uint8_t(AnimFileFrameFlagLast)));
    // The wrap happens inside this call: the index is still the old 4 while the picture is already
    // frame 2 again.
    EXPECT_EQ(next(), std::make_tuple(size_t(4), 2, uint8_t(AnimFileFrameFlagLooping)));
    // A failed lookup must leave both the running range and its loop flag alone, which the next
    // step checks.
    EXPECT_FALSE(anim_file_set_section(anim_, 0, "missing"));
    EXPECT_EQ(next(), std::make_tuple(size_t(2), 3, uint8_t(0))); // nothing changed
}

TEST_F(AnimFileSections, FinishCurrentWaitsForTheLastFrameOfTheRunningRange) {
    ASSERT_TRUE(anim_file_set_section(anim_, AnimFilePlayFlagNone, "intro"));
    next(); // frame 0
    ASSERT_TRUE(anim_file_set_section(anim_, AnimFilePlayFlagFinishCurrent, "outro"));
    EXPECT_EQ(next(), std::make_tuple(size_t(0), 1, uint8_t(AnimFileFrameFlagLast)));
    // The pending switch is carried out inside this call, so the index is still 1 from the old
    // range while the picture is frame 5. That range is a single frame, hence Switch and Last
    // together.
    EXPECT_EQ(next(), std::make_tuple(size_t(1), 5, uint8_t(AnimFileFrameFlagSwitchToRequested | AnimFileFrameFlagLast)));
    EXPECT_EQ(std::get<2>(next()), AnimFileFrameFlagFinished);
    // On the last frame already: the switch happens at once.
    ASSERT_TRUE(anim_file_set_section(anim_, AnimFilePlayFlagFinishCurrent, "intro"));
    // Index 0, not 5, shows that the counter had moved before this call, unlike the pending switch
    // above.
    EXPECT_EQ(next(), std::make_tuple(size_t(0), 0, uint8_t(AnimFileFrameFlagSwitchToRequested)));
}

TEST_F(AnimFileTest, OneFrameFileReportsSwitchAndLastThenFinished) {
    ASSERT_TRUE(play("one.anim", fixture("one_frame.anim")));
    EXPECT_EQ(anim_file_info(anim_).fps, 3u);
    EXPECT_EQ(anim_file_frame(anim_).flags, AnimFileFrameFlagSwitchToRequested | AnimFileFrameFlagLast);
    // The stored pixel has three colour bytes; the reader adds the alpha of 255.
    EXPECT_EQ(out_, (std::vector<uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(anim_file_frame(anim_).flags, AnimFileFrameFlagFinished);
}

TEST_F(AnimFileTest, FrameRateZeroIsPassedOn) {
    ASSERT_TRUE(play("fps0.anim", fixture("fps0.anim")));
    // A rate of 0 is accepted at open, so a caller that divides by fps must handle it.
    EXPECT_EQ(anim_file_info(anim_).fps, 0u);
}

// ---- Malformed files: refused at open ---------------------------------------------------------

/** A valid two-frame 2 x 2 file to break: sections "default" and "b" (frame 1). */
FileBuilder valid_file() {
    FileBuilder b(2, 2, 0);
    b.frame(FrameSpec::raw_white({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The highest bit of the first mask byte is position 0. The mask is one bit long, and the
    // three positions it does not reach keep their pixels from frame 0.
    b.frame(FrameSpec{0x40, {0x80}, 1, {9, 9, 9}}); // bitmap: position 0 only
    b.section("b", 1, 1);
    b.max_mask = 8;
    return b;
}

struct OpenCase {
    const char* name;
    // A function and not a string, so the file is built when its test runs and not while the
    // static table is set up.
    std::function<std::string()> bytes;
};

class AnimFileRefused : public AnimFileTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(AnimFileRefused, AtOpenWithTheErrorLine) {
    // The capture has to exist before the open, as the error line is written during it.
    orvo_test::LogCapture log;
    EXPECT_EQ(open(std::string(GetParam().name) + ".anim", GetParam().bytes()), nullptr);
    EXPECT_TRUE(logged(log)) << log.text();
}

// Overwrites bytes in a copy and never changes the length, so the file's size still agrees with
// its header. Offset and bytes must lie within the string; nothing checks that.
std::string patched(std::string s, size_t offset, std::initializer_list<uint8_t> bytes) {
    size_t i = offset;
    for(uint8_t b : bytes) s[i++] = char(b);
    return s;
}

std::string with_u32(std::string s, size_t offset, uint32_t v) {
    // Lowest byte first, as the format stores it: 999 becomes E7 03 00 00.
    return patched(s, offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

const size_t kSections = 34; // first section record

// A section named so that the sections chunk of valid_file() is `chunk` bytes long.
FileBuilder with_sections_chunk_of(size_t chunk) {
    auto b = valid_file();
    // A record is 12 bytes of fields plus the name and its NUL: 12 + 8, 12 + 2 and 12 + 1 make 47.
    // For 65536 bytes the name is therefore 65489 characters long. A chunk below 47 would wrap
    // around in the subtraction.
    const size_t base = 20 + 14 + 13; // "default", "b" and the new record without its name
    b.section(std::string(chunk - base, 'n'), 1, 1);
    return b;
}

// Each entry is meant to break one rule. The header offsets used are 7 for the signature's last
// character, 8 flags, 9 width, 10 height, 11 colour format, 26 section count and 30 frame count.
// Within a section record the start is at 0, the end at 4, the frame offset at 8 and the name at
// 12; the record "b" begins 20 bytes after kSections. Ends are inclusive, so with two frames an
// end of 2 is already too large.
const OpenCase kOpenCases[] = {
    {"one_byte_longer", [] { return valid_file().bytes() + "x"; }},
    {"one_byte_shorter",
     [] {
         auto s = valid_file().bytes();
         s.pop_back();
         return s;
     }},
    {"empty_file", [] { return std::string(); }},
    {"header_cut_short", [] { return valid_file().bytes().substr(0, 20); }},
    {"bad_signature", [] { return patched(valid_file().bytes(), 7, {'2'}); }},
    {"flags_set", [] { return patched(valid_file().bytes(), 8, {1}); }},
    {"color_format_3", [] { return patched(valid_file().bytes(), 11, {3}); }},
    {"width_0", [] { return patched(valid_file().bytes(), 9, {0}); }},
    {"height_0", [] { return patched(valid_file().bytes(), 10, {0}); }},
    {"section_count_0", [] { return with_u32(valid_file().bytes(), 26, 0); }},
    {"frame_count_0", [] { return with_u32(valid_file().bytes(), 30, 0); }},
    {"more_records_than_counted", [] { return with_u32(valid_file().bytes(), 26, 1); }},
    {"sections_chunk_not_nul_terminated",
     [] {
         auto b = valid_file();
         b.sections_tail = "x";
         return b.bytes();
     }},
    {"section0_not_default", [] { return patched(valid_file().bytes(), kSections + 12, {'D'}); }},
    {"section0_start_not_0", [] { return with_u32(valid_file().bytes(), kSections, 1); }},
    {"section0_end_not_last", [] { return with_u32(valid_file().bytes(), kSections + 4, 0); }},
    {"section0_offset_not_first_frame",
     [] {
         auto s = valid_file().bytes();
         // One byte past the true start of the first frame: still inside the file, so only an
         // exact comparison catches it.
         return with_u32(s, kSections + 8, read_u32_at(s, kSections + 8) + 1);
     }},
    {"section_end_beyond_frames", [] { return with_u32(valid_file().bytes(), kSections + 20 + 4, 2); }},
    {"section_start_after_end",
     [] {
         auto b = valid_file();
         // Both 1 and 0 are existing frames, so only their order is wrong.
         b.section("c", 1, 0);
         return b.bytes();
     }},
    {"section_offset_beyond_file", [] { return with_u32(valid_file().bytes(), kSections + 20 + 8, 100000); }},
    {"sections_chunk_shorter_than_a_record",
     [] {
         auto b = valid_file();
         // One byte less than ANIM_FILE_SECTION_MIN_SIZE.
         b.raw_sections = std::string(12, '\0');
         return b.bytes();
     }},
    {"frames_chunk_smaller_than_its_frame_headers",
     [] {
         // 1000 frames (the default section says so too) in a chunk of two small frames.
         return with_u32(with_u32(valid_file().bytes(), 30, 1000), kSections + 4, 999);
     }},
    // The header's length is what the reader would allocate: above the cap it is not even tried.
    {"sections_chunk_above_64_KiB", [] { return with_sections_chunk_of(ANIM_FILE_MAX_SECTIONS_CHUNK + 1).bytes(); }},
};

INSTANTIATE_TEST_SUITE_P(Malformed, AnimFileRefused, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Control for the table of refused files: the unbroken file opens and plays, so a refusal there
// comes from the change made to it.
TEST_F(AnimFileTest, TheValidBaseFileOfTheMalformedTableOpens) {
    ASSERT_TRUE(play("valid.anim", valid_file().bytes()));
    EXPECT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    EXPECT_EQ(out_[0], 1);
    EXPECT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    EXPECT_EQ(out_[0], 9);
    // Position 1 keeps its blue value 4 from frame 0, as the second frame's mask covers position 0
    // only.
    EXPECT_EQ(out_[4], 4);
}

// The largest chunk accepted; the table above has the partner that is one byte longer.
TEST_F(AnimFileTest, ASectionsChunkOfExactly64KiBOpens) {
    ASSERT_TRUE(play("large_sections.anim", with_sections_chunk_of(ANIM_FILE_MAX_SECTIONS_CHUNK).bytes()));
    EXPECT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    EXPECT_EQ(out_[0], 1);
}

TEST_F(AnimFileTest, MissingFileIsRefused) {
    EXPECT_EQ(anim_file_alloc(Card::get().storage(), "/ext/anim_test/none.anim", AnimFileOptionNone), nullptr);
}

// ---- Malformed frames: an error report, no crash, the reader stays usable ---------------------

struct FrameCase {
    // Serves as file name and test name, so it is limited to letters, digits and underscores.
    const char* name;
    uint8_t format;
    FrameSpec frame;
};

class AnimFileBadFrame : public AnimFileTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(AnimFileBadFrame, ReportsAnError) {
    // 2 x 2 picture: work buffers of 4 x 4 pixels (64 bytes); frame 0 is good, frame 1 is the case.
    const FrameCase& c = GetParam();
    FileBuilder b(2, 2, c.format);
    // Bytes per pixel of the good first frame. Gray4 packs two pixels into a byte, so it takes the
    // other branch and its 0 is not used.
    const size_t px = c.format == 0 ? 3 : c.format == 2 ? 4 : 0;
    if(c.format == 1) {
        b.frame(FrameSpec::raw_white({0x12, 0x34}));
    } else {
        b.frame(FrameSpec::raw_white(std::vector<uint8_t>(4 * px, 7)));
    }
    b.frame(c.frame);
    // These limits of 16 mask bits and 40 pixel bytes are what the cases with 17 bits and 41 bytes
    // exceed by one.
    b.max_mask = 16;
    b.max_pixels = 40;
    // Opening must succeed: a frame's contents are judged only when playback reaches it.
    ASSERT_TRUE(play(std::string(c.name) + ".anim", b.bytes())) << "the file itself is valid";
    EXPECT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    // Starts after the good frame, so the message has to come from the bad one.
    orvo_test::LogCapture log;
    AnimFileFrameInfo fi = anim_file_frame(anim_);
    // Exactly Error: although frame 1 is the last of the file, Last is not reported with it.
    EXPECT_EQ(fi.flags, AnimFileFrameFlagError);
    EXPECT_TRUE(logged(log)) << log.text();
}

// The first number is the joint encoding: 0x11 is a fully white mask with run-length pixels, 0x40
// a bitmap with raw ones. Four white positions need 12 BGR bytes, so 9 are too few, and one
// position needs 3, so 6 are too many. A run of 0x7F pixels needs 381 bytes where the work buffer
// has 64. The run of 0x15 is subtler: 21 pixels fit as BGR in 63 bytes but would need 84 as BGRA.
const FrameCase kFrameCases[] = {
    {"joint_encoding_above_4f", 0, FrameSpec{0x50, {}, 0, {}}},
    {"pixel_encoding_3", 0, FrameSpec{0x13, {}, 0, {}}},
    {"mask_bits_on_a_fully_white_mask", 0, FrameSpec{0x10, {0xFF}, 8, std::vector<uint8_t>(12, 1)}},
    {"mask_longer_than_the_maximum", 0, FrameSpec{0x40, {0xFF, 0xFF, 0xFF}, 17, {}}},
    {"pixels_longer_than_the_maximum", 0, FrameSpec{0x11, {}, 0, std::vector<uint8_t>(41, 0x81)}},
    {"raw_pixels_larger_than_the_work_buffer", 0, FrameSpec{0x10, {}, 0, std::vector<uint8_t>(65, 1)}},
    {"too_few_pixels", 0, FrameSpec{0x10, {}, 0, std::vector<uint8_t>(9, 1)}},
    {"a_surplus_pixel", 0, FrameSpec{0x40, {0x80}, 1, std::vector<uint8_t>(6, 1)}},
    {"raw_bgr_not_whole_pixels", 0, FrameSpec{0x40, {0x80}, 1, std::vector<uint8_t>(4, 1)}},
    {"gray4_three_surplus_nibbles", 1, FrameSpec{0x40, {0x80}, 1, {0x12, 0x34}}},
    {"rle_run_overruns_the_picture", 0, FrameSpec{0x11, {}, 0, {0x7F, 1, 2, 3}}},
    {"rle_literal_beyond_its_data", 0, FrameSpec{0x11, {}, 0, {0x84, 1, 2, 3}}},
    {"rle_output_too_large_to_unpack", 0, FrameSpec{0x11, {}, 0, {0x15, 1, 2, 3}}},
    {"qoi_output_overruns_the_picture", 2, FrameSpec{0x12, {}, 0, {0xFD, 0xFD}}},
    {"qoi_cut_inside_rgb", 2, FrameSpec{0x42, {0x80}, 1, {0xFE, 1, 2}}},
    {"qoi_cut_inside_rgba", 2, FrameSpec{0x42, {0x80}, 1, {0xFF, 1, 2, 3}}},
    {"qoi_cut_inside_luma", 2, FrameSpec{0x42, {0x80}, 1, {0x80}}},
    {"rle_mask_cut_inside_a_code", 0, FrameSpec{0x30, {0xE0}, 5, {1, 2, 3}}},
    {"frame_beyond_the_file", 0, FrameSpec{0x10, {}, 0, std::vector<uint8_t>(12, 1), 40}},
};

INSTANTIATE_TEST_SUITE_P(Malformed, AnimFileBadFrame, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// QOI-like pixels written by hand, one operation after another, against the pixels worked out
// from the format (not from our encoder): start colour (0,0,0,255), table index
// (3r + 5g + 7b + 11a) % 64, differences biased by 2 (DIFF) and by 32 / 8 (LUMA).
TEST_F(AnimFileTest, QoiOperationsDecodeAsTheFormatDefinesThem) {
    struct Op {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t r, g, b, a; // the pixel it gives
    };
    // The order of the rows matters, since an operation builds on the pixel before it or on the
    // table filled so far. LUMA stores red and blue relative to green: 7 - 5 + 8 = 10 and 3 - 5 +
    // 8 = 6 form the byte 0xA6. The INDEX row computes 780 % 64 = 12, the slot where the first
    // pixel was stored.
    const std::vector<Op> ops = {
        {"RGBA", {0xFF, 10, 20, 30, 40}, 10, 20, 30, 40},
        {"DIFF r+1 g-1 b+0", {0x40 | 3 << 4 | 1 << 2 | 2}, 11, 19, 30, 40},
        {"LUMA g+5 r+7 b+3", {0x80 | (5 + 32), (7 - 5 + 8) << 4 | (3 - 5 + 8)}, 18, 24, 33, 40},
        {"INDEX of the first pixel", {(3 * 10 + 5 * 20 + 7 * 30 + 11 * 40) % 64}, 10, 20, 30, 40},
        {"RGB keeps the alpha", {0xFE, 1, 2, 3}, 1, 2, 3, 40},
        {"RUN of one", {0xC0}, 1, 2, 3, 40},
    };
    std::vector<uint8_t> stream;
    for(const Op& op : ops) stream.insert(stream.end(), op.code.begin(), op.code.end());
    // 3 x 2 positions for the six operations, which give one pixel each; a different number of
    // operations needs a different size.
    FileBuilder b(3, 2, 2);
    b.frame(FrameSpec{0x12, {}, 0, stream});
    b.max_pixels = uint16_t(stream.size());
    ASSERT_TRUE(play("qoi_ops.anim", b.bytes()));
    ASSERT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    for(size_t i = 0; i < ops.size(); i++) {
        SCOPED_TRACE(ops[i].name);
        // The table lists red first, while the output buffer has blue first.
        EXPECT_EQ(std::vector<uint8_t>(out_.begin() + 4 * i, out_.begin() + 4 * i + 4),
                  (std::vector<uint8_t>{ops[i].b, ops[i].g, ops[i].r, ops[i].a}));
    }
}

TEST_F(AnimFileTest, Gray4OddWhiteCountCarriesOneUnusedNibble) {
    FileBuilder b(2, 2, 1);
    b.frame(FrameSpec::raw_white({0x12, 0x34}));
    b.frame(FrameSpec{0x40, {0x80}, 1, {0xF0}}); // position 0 only: one nibble unused
    b.max_mask = 4;
    ASSERT_TRUE(play("gray_odd.anim", b.bytes()));
    anim_file_frame(anim_);
    // The high nibble comes first: 0x12 gives position 0 the value 1 and position 1 the value 2,
    // which is shown as 0x20.
    EXPECT_EQ(out_[4], 0x20);
    EXPECT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    EXPECT_EQ(out_[0], 0xF0); // 15 x 16, not 15 x 17
    // The spare low nibble must not spill into the next position.
    EXPECT_EQ(out_[4], 0x20);
}

TEST_F(AnimFileTest, RleMaskZeroRunOnlySwitchesTheColourAndRowsBeyondTheHeightAreSkipped) {
    FileBuilder b(2, 2, 0);
    b.frame(FrameSpec::raw_white(std::vector<uint8_t>(12, 0)));
    // First black: code 7 + 0 (black run of 0), then white 1, black 2, white 6 (clipped at the end).
    b.frame(FrameSpec{0x20, {0xE0, 0x05, 0x60}, 3 + 8 + 3 + 3 + 3, {5, 5, 5, 6, 6, 6}});
    // The mask is 20 bits long, so the limit has to be at least that.
    b.max_mask = 32;
    ASSERT_TRUE(play("zero_run.anim", b.bytes()));
    anim_file_frame(anim_);
    EXPECT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    EXPECT_EQ(out_[0], 5);
    EXPECT_EQ(out_[4], 0);
    EXPECT_EQ(out_[8], 0);
    // The last white run begins at position 3 and only its first position is inside the picture.
    // Two pixels are therefore enough for the frame, and the second one lands here.
    EXPECT_EQ(out_[12], 6);
}

TEST_F(AnimFileTest, AfterAFrameErrorTheReaderMovesOnOrRetries) {
    FileBuilder b(1, 1, 0);
    b.frame(FrameSpec::raw_white({1, 1, 1}));
    // Two bytes cannot form a 3-byte BGR pixel.
    b.frame(FrameSpec{0x10, {}, 0, {2, 2}}); // loaded, then refused: the next call moves on
    b.frame(FrameSpec::raw_white({3, 3, 3}));
    ASSERT_TRUE(play("moves_on.anim", b.bytes()));
    EXPECT_FALSE(anim_file_frame(anim_).flags & AnimFileFrameFlagError);
    EXPECT_EQ(anim_file_frame(anim_).flags, AnimFileFrameFlagError);
    AnimFileFrameInfo fi = anim_file_frame(anim_);
    // Only Last is set, so the error of the previous call is not carried over, and the picture is
    // that of the third frame.
    EXPECT_EQ(fi.flags, AnimFileFrameFlagLast);
    EXPECT_EQ(out_[0], 3);
}

} // namespace
