// OrvoString: contents, searches, editing and bounded formatting.
#include "kernel_test_support.h"

#include <string>

using orvo::test::KernelFixture;

namespace {

// Owns an OrvoString for the length of a test.
struct Str {
    // A given pointer may have only one Str as its owner, because the destructor frees it.
    OrvoString* s;
    explicit Str(const char* text = "") : s(orvo_string_alloc_set_str(text)) {}
    // Takes over a string that the caller has just allocated, such as the result of
    // orvo_string_alloc_printf(), so the test needs no free of its own.
    explicit Str(OrvoString* adopt) : s(adopt) {}
    ~Str() {
        // The adopting constructor may have been handed null, which must not reach the free.
        if(s) orvo_string_free(s);
    }
    std::string str() const {
        // Built from pointer and size rather than up to the terminator, so a wrong stored size
        // shows up in every comparison made through str().
        return std::string(orvo_string_get_cstr(s), orvo_string_size(s));
    }
    // Lets a Str go straight into the C functions. Ownership stays here, so a function that frees
    // its argument must be given a raw pointer instead.
    operator OrvoString*() const {
        return s;
    }
};

TEST(OrvoString, CreationAndCopies) {
    Str empty(orvo_string_alloc());
    EXPECT_TRUE(orvo_string_empty(empty));
    EXPECT_STREQ(orvo_string_get_cstr(empty), "");
    Str hello("hello");
    Str copy(orvo_string_alloc_set(hello));
    orvo_string_set_char(hello, 0, 'j');
    EXPECT_EQ(copy.str(), "hello") << "a copy, not a view";
    EXPECT_EQ(hello.str(), "jello");
    Str formatted(orvo_string_alloc_printf("%s-%03d", "id", 7));
    EXPECT_EQ(formatted.str(), "id-007");
}

TEST(OrvoString, Comparisons) {
    Str a("Alpha"), b("Beta"), a2("Alpha");
    EXPECT_LT(orvo_string_cmp(a, b), 0);
    EXPECT_GT(orvo_string_cmp_str(b, "Alpha"), 0);
    EXPECT_EQ(orvo_string_cmp(a, a2), 0);
    EXPECT_EQ(orvo_string_cmpi_str(a, "aLPHA"), 0);
    EXPECT_TRUE(orvo_string_equal(a, a2));
    EXPECT_FALSE(orvo_string_equal_str(a, "alpha"));
    EXPECT_TRUE(orvo_string_start_with_str(a, "Alp"));
    EXPECT_FALSE(orvo_string_start_with_str(a, "lp"));
    EXPECT_TRUE(orvo_string_end_with_str(a, "pha"));
    Str suffix("ha");
    EXPECT_TRUE(orvo_string_end_with(a, suffix));
    EXPECT_FALSE(orvo_string_start_with(a, suffix));
    EXPECT_EQ(orvo_string_hash(a), orvo_string_hash(a2));
    EXPECT_NE(orvo_string_hash(a), orvo_string_hash(b));
}

TEST(OrvoString, Searches) {
    // Positions are a 0, slash 1, b 2, slash 3, c 4 and the dot 5, with a size of 9. The last
    // argument of each search is the first position that may match, also for the search from the
    // right: from 0 it finds the slash at 3, from 4 it finds none.
    Str s("a/b/c.txt");
    struct Case {
        const char* name;
        size_t got;
        size_t want;
    };
    for(Case c : {
            Case{"char", orvo_string_search_char(s, '/', 0), 1},
            Case{"char from 2", orvo_string_search_char(s, '/', 2), 3},
            Case{"absent char", orvo_string_search_char(s, 'z', 0), ORVO_STRING_FAILURE},
            Case{"last char", orvo_string_search_rchar(s, '/', 0), 3},
            Case{"last char after it", orvo_string_search_rchar(s, '/', 4), ORVO_STRING_FAILURE},
            Case{"text", orvo_string_search_str(s, ".txt", 0), 5},
            Case{"text from past it", orvo_string_search_str(s, "a", 1), ORVO_STRING_FAILURE},
            Case{"start beyond the end", orvo_string_search_str(s, "a", 100), ORVO_STRING_FAILURE},
        }) {
        EXPECT_EQ(c.got, c.want) << c.name;
    }
}

TEST(OrvoString, CuttingAndTrimming) {
    Str s("abcdef");
    orvo_string_mid(s, 2, 3);
    EXPECT_EQ(s.str(), "cde") << "positions 2, 3 and 4";
    orvo_string_set_str(s, "abcdef");
    // A length beyond the end leaves the text whole instead of failing.
    orvo_string_left(s, 10);
    EXPECT_EQ(s.str(), "abcdef");
    orvo_string_left(s, 2);
    EXPECT_EQ(s.str(), "ab");
    orvo_string_set_str(s, "abcdef");
    // The number is a start position, not a length: dropping positions 0 to 3 of "abcdef" leaves
    // "ef".
    orvo_string_right(s, 4);
    EXPECT_EQ(s.str(), "ef");
    // Position 9 lies past the two characters left, which gives an empty string rather than a
    // failed check.
    orvo_string_right(s, 9);
    EXPECT_EQ(s.str(), "");

    orvo_string_set_str(s, " \r\nkey = value\r\n \n");
    orvo_string_trim(s, " \r\n");
    EXPECT_EQ(s.str(), "key = value") << "both ends only, never the middle";
    // Only characters from the trim set, so both ends meet and nothing remains.
    orvo_string_set_str(s, "\r\n ");
    orvo_string_trim(s, " \r\n");
    EXPECT_EQ(s.str(), "");
}

TEST(OrvoString, SettingAndAppending) {
    Str s;
    orvo_string_set_strn(s, "abcdef", 3);
    EXPECT_EQ(s.str(), "abc");
    // The count is an upper limit: copying stops at the terminator after two characters, although
    // ten are allowed.
    orvo_string_set_strn(s, "ab", 10);
    EXPECT_EQ(s.str(), "ab");
    Str source("0123456789");
    orvo_string_set_n(s, source, 3, 4);
    EXPECT_EQ(s.str(), "3456");
    orvo_string_set(s, source);
    EXPECT_EQ(s.str(), "0123456789");
    orvo_string_push_back(s, '!');
    orvo_string_cat_str(s, "?");
    // Source and destination are the same object, so the append must cope with its source growing
    // while it is read: 12 characters become 24.
    orvo_string_cat(s, s);
    EXPECT_EQ(s.str(), "0123456789!?0123456789!?") << "appending a string to itself";
    EXPECT_EQ(orvo_string_get_char(s, 10), '!');
}

TEST(OrvoString, Replacing) {
    Str s("one two one two");
    // The result is the position of the replaced text, 4 for the first "two"; the second one
    // stays.
    EXPECT_EQ(orvo_string_replace_str(s, "two", "2", 0), 4u);
    EXPECT_EQ(s.str(), "one 2 one two");
    // In "one 2 one two" the remaining "two" begins at 10, so a search from 11 misses it and
    // leaves the text unchanged.
    EXPECT_EQ(orvo_string_replace_str(s, "two", "2", 11), ORVO_STRING_FAILURE);
    orvo_string_replace_all_str(s, "one", "onee");
    EXPECT_EQ(s.str(), "onee 2 onee two") << "a replacement containing the needle is not replaced again";
    orvo_string_replace_at(s, 0, 4, "1");
    EXPECT_EQ(s.str(), "1 2 onee two");
}

TEST(OrvoString, Formatting) {
    Str s("keep");
    // Counts only the added characters: ":42:x" is 5, while the whole string has 9.
    EXPECT_EQ(orvo_string_cat_printf(s, ":%d:%s", 42, "x"), 5);
    EXPECT_EQ(s.str(), "keep:42:x") << "earlier text stays in front";
    EXPECT_EQ(orvo_string_printf(s, "%u", 7u), 1);
    EXPECT_EQ(s.str(), "7") << "printf replaces";
    std::string long_text(5000, 'z');
    EXPECT_EQ(orvo_string_printf(s, "[%s]", long_text.c_str()), 5002) << "any length fits";
    EXPECT_EQ(orvo_string_size(s), 5002u);
    EXPECT_EQ(s.str().back(), ']');
}

TEST(OrvoString, MoveSwapResetReserve) {
    Str a("first"), b("second");
    orvo_string_swap(a, b);
    EXPECT_EQ(a.str(), "second");
    EXPECT_EQ(b.str(), "first");
    // Held as a raw pointer because the move below frees it; a Str would free it a second time.
    OrvoString* src = orvo_string_alloc_set_str(std::string(100, 'm').c_str());
    orvo_string_move(a, src); // frees src
    EXPECT_EQ(orvo_string_size(a), 100u);
    orvo_string_reserve(b, 1000);
    EXPECT_EQ(b.str(), "first");
    orvo_string_reset(b);
    EXPECT_TRUE(orvo_string_empty(b));
}

TEST(OrvoString, LivesOnTheFirmwareHeap) {
    orvo_free(orvo_malloc(1)); // the heap starts on first use
    size_t before = memmgr_get_free_heap();
    {
        Str s(std::string(300, 'h').c_str());
        // Strictly less than before - 300, because the 300 characters need a terminator too.
        EXPECT_LT(memmgr_get_free_heap(), before - 300);
    }
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST_F(KernelFixture, StringMisuseStopsTheSystem) {
    // Position 2 is the size of "ab", so even the terminator's place is out of range for a read.
    EXPECT_DEATH(orvo_string_get_char(Str("ab"), 2), "orvo_check failed");
    EXPECT_DEATH(orvo_string_set_str(Str(), nullptr), "orvo_check failed");
    // Five characters from position 2 would reach 7, past the size of 3; unlike
    // orvo_string_left(), this call does not clip.
    EXPECT_DEATH(orvo_string_replace_at(Str("abc"), 2, 5, "x"), "orvo_check failed");
    EXPECT_DEATH(orvo_string_size(nullptr), "orvo_check failed");
}

} // namespace
