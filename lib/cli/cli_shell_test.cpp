// Command shell on a pipe: line editing, history, completion, commands, built-ins, notifications and
// the loader lock / exclusive-command rules, as byte sequences in and terminal output out.
#include "cli_shell.h"

#include "args.h"

#include <core/event_loop_test_support.h>
#include <core/log.h>
#include <core/record.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <print/firmware_stdio.h>

// A stand-in for the loader: its lock is refused while the test says an application runs.
namespace {
// Atomic because the test thread sets it while the lock callback reads it from whichever thread
// runs the command.
std::atomic<bool> g_app_running{false};
// Counts grants minus releases, so it is back at 0 once a granted lock has been returned. An
// unlock after a refusal would show up as -1.
std::atomic<int> g_loader_locks{0};
int g_loader_object = 0;

// A refusal leaves the counter alone, so the shell must pair an unlock only with a lock that
// answered true.
bool loader_lock(void*) {
    if(g_app_running.load()) return false;
    g_loader_locks++;
    return true;
}
void loader_unlock(void*) {
    g_loader_locks--;
}
} // namespace

namespace {

using orvo::test::settle;

// Runs once, before the first test: the log, the records and the kernel on virtual time must exist
// before a registry or a shell thread is created. The command lock registered here then serves the
// shells of the whole test run.
class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        orvo_log_init();
        orvo_record_init();
        orvo::test::start_kernel_virtual();
        const CliShellCommandLock lock = {loader_lock, loader_unlock, &g_loader_object};
        cli_shell_set_command_lock(&lock);
    }
};
// The call in this initialiser registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// Blocks "slow" and "excl" until a test releases it. One release lets one blocked run through,
// because the acquire takes the token away again.
OrvoSemaphore* g_gate = nullptr;

// Prints its own line end, and the shell adds another after the command. That is why the expected
// outputs of commands using this callback hold an extra blank line.
void cmd_echo(PipeSide*, OrvoString* args, void*) {
    printf("%s\r\n", orvo_string_get_cstr(args));
}
// The brackets make the exact argument text visible, including an empty one: "  args x " must give
// [x], and a bare "args" gives [].
void cmd_args(PipeSide*, OrvoString* args, void*) {
    printf("[%s]", orvo_string_get_cstr(args));
}
/** Waits until the test opens the gate. */
void cmd_block(PipeSide*, OrvoString*, void*) {
    // There is no timeout, so a test that starts this command must release the gate before its
    // Shell goes out of scope. Otherwise the join in the destructor would wait forever.
    orvo_semaphore_acquire(g_gate, OrvoWaitForever);
    printf("unblocked");
}
/** Reads what the terminal types until Ctrl+C. */
void cmd_read(PipeSide* pipe, OrvoString*, void*) {
    std::string got;
    // The loop below stops at Ctrl+C (byte 3), which is not added to the text, or as soon as the
    // pipe no longer delivers a byte, so a closed terminal ends the command too.
    char c = 0;
    while(pipe_receive(pipe, &c, 1) == 1 && c != 3) got.push_back(c);
    printf("read:%s", got.c_str());
}

void motd(void* context) {
    printf("%s", static_cast<const char*>(context));
}

// Plays the terminal for one shell: the test keeps alices_side for keys and output, while the
// shell thread works on bobs_side. Keys go in through type() and the resulting bytes come back
// through read().
class Shell {
public:
    explicit Shell(CliRegistry* registry, const char* prompt = nullptr) {
        // The capacity has to hold the output of a whole step, since the test reads only after the
        // shell has finished printing. The longest step echoes 4090 characters at once.
        bundle_ = pipe_alloc(8192, 1);
        shell_ = cli_shell_alloc(motd, const_cast<char*>("MOTD"), bundle_.bobs_side, registry, nullptr);
        // The prompt and the free-on-exit setting may be changed only while the shell thread is
        // stopped, so both come before the start.
        if(prompt) cli_shell_set_prompt(shell_, prompt);
        cli_shell_free_pipe_on_exit(shell_);
        cli_shell_start(shell_);
        settle();
    }
    // The order matters: freeing the terminal side breaks the pipe, which makes the shell thread
    // end, so the join can return. Only after the join may the shell be freed.
    ~Shell() {
        if(bundle_.alices_side) pipe_free(bundle_.alices_side);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on and fails
    // at its next output check.
    void type(const std::string& bytes) {
        ASSERT_EQ(pipe_send(bundle_.alices_side, bytes.data(), bytes.size()), bytes.size());
        settle();
    }
    /** Everything the shell printed since the last read. */
    std::string read() {
        settle();
        std::string text;
        // Asks for exactly the bytes that are waiting, so the receive does not block for more. The
        // loop repeats until the pipe is empty, which also picks up output that arrives between
        // two rounds.
        while(size_t n = pipe_bytes_available(bundle_.alices_side)) {
            std::string chunk(n, '\0');
            pipe_receive(bundle_.alices_side, chunk.data(), n);
            text += chunk;
        }
        return text;
    }
    void hang_up() {
        pipe_free(bundle_.alices_side);
        bundle_.alices_side = nullptr;
    }
    // Works because the shell was told to free its pipe side on exit: the terminal side then
    // reports a broken pipe.
    bool ended() {
        settle();
        return pipe_state(bundle_.alices_side) == PipeStateBroken;
    }
    CliShell* shell() {
        return shell_;
    }

private:
    PipeSideBundle bundle_{};
    CliShell* shell_ = nullptr;
};

// A Shell is a local of the test body, so it is joined and freed before TearDown releases the
// registry and the gate that its commands use.
class CliShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset here because the flag is global: a test that stops early with it set would make
        // "unsafe" fail in later tests.
        g_app_running = false;
        g_gate = orvo_semaphore_alloc(1, 0);
        registry_ = cli_registry_alloc();
        // The names matter to the completion tests: "st" matches only storage, while "s" matches
        // slow, storage and sysctl. A new command starting with s, or any new command in the help
        // listing, changes the expected output.
        cli_registry_add_command(registry_, "echo", CliCommandFlagDefault, cmd_echo, nullptr);
        cli_registry_add_command(registry_, "args", CliCommandFlagUseShellThread, cmd_args, nullptr);
        cli_registry_add_command(registry_, "storage", CliCommandFlagDefault, cmd_echo, nullptr);
        cli_registry_add_command(registry_, "sysctl", CliCommandFlagDefault, cmd_echo, nullptr);
        cli_registry_add_command(registry_, "slow", CliCommandFlagDefault, cmd_block, nullptr);
        // Shares the blocking callback with "slow", so that one run can be held open while a
        // second shell tries to start the same command.
        cli_registry_add_command(registry_, "excl", CliCommandFlagExclusive, cmd_block, nullptr);
        cli_registry_add_command(registry_, "unsafe", CliCommandFlagParallelUnsafe, cmd_echo, nullptr);
        cli_registry_add_command(registry_, "reader", CliCommandFlagDefault, cmd_read, nullptr);
    }
    void TearDown() override {
        cli_registry_free(registry_);
        orvo_semaphore_free(g_gate);
    }
    CliRegistry* registry_ = nullptr;
};

// The default prompt takes three columns and terminal columns count from 1, so the edited line
// starts at column 4. The expected cursor positions follow from that: the column is 4 plus the
// index in the line.
const std::string kStart = "MOTD\r\n>: ";

// Expected bytes can be worked out from the column rule. In "foo bar", Ctrl+Left lands on index 4,
// the b, which is column 8; Ctrl+Right from the start stops at index 3, after foo, which is column
// 7. In "ab-cd" with the cursor before c, Ctrl+W removes only the dash, so the tail cd is
// reprinted from column 6. Inserting inside the line switches the terminal to insert mode and
// back, so the tail need not be resent.
TEST_F(CliShellTest, LineEditorKeysProduceTheirTerminalOutput) {
    struct Case {
        const char* name;
        std::string keys;
        std::string output;
    } cases[] = {
        {"typing echoes", "ab", "ab"},
        {"insert inside the line", "ab\x1b[Dc", "ab\033[1D\033[4hc\033[4l"},
        {"backspace at the start rings the bell", "\x7f", "\a"},
        {"backspace inside the line", "abc\x1b[D\x08", "abc\033[1D\033[1Dc\033[0K\033[1D"},
        {"backspace at the end", "ab\x7f", "ab\033[1D\033[0K"},
        {"left at the start does nothing", "\x1b[D", ""},
        {"right at the end does nothing", "a\x1b[C", "a"},
        {"left and right", "ab\x1b[D\x1b[C", "ab\033[1D\033[1C"},
        {"home and end", "ls -la\x1b[H\x1b[F", "ls -la\033[4G\033[10G"},
        {"ctrl+left over a word", "foo bar\x1b[1;5D", "foo bar\033[8G"},
        {"ctrl+left over spaces", "foo  \x1b[1;5D", "foo  \033[7G"},
        {"ctrl+right", "foo bar\x1b[H\x1b[1;5C", "foo bar\033[4G\033[7G"},
        {"ctrl+w deletes the word before the cursor", "foo bar\x17", "foo bar\033[8G\033[0K\033[8G"},
        {"ctrl+w inside", "ab-cd\x1b[D\x1b[D\x17", "ab-cd\033[1D\033[1D\033[6Gcd\033[0K\033[6G"},
        {"ctrl+l redraws", "ab\x0c", "ab\033[2J\033[3J\033[1;1H>: ab\033[6G"},
        {"ctrl+c discards the line", "ab\x03", "ab^C\r\n>: "},
        {"delete key types a tilde", "\x1b[3~", "~"},
        {"alt+x is ignored", "\x1bx", ""},
        {"empty line gives a new prompt", "   \r", "   \r\n>: "},
        {"unknown command", "nope\r", "nope\r\n\033[31mcould not find command `nope`, try `help`\033[0m\r\n>: "},
        {"command in its own thread", "echo hi  there\r", "echo hi  there\r\nhi  there\r\n\r\n>: "},
        {"command in the shell thread", "args\r", "args\r\n[]\r\n>: "},
        {"surrounding spaces are trimmed", "  args x \r", "  args x \r\n[x]\r\n>: "},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new shell for each case keeps unfinished lines and history entries from leaking into
        // the next one.
        Shell shell(registry_);
        // Also empties the pipe, so that the next read returns only what the keys produced.
        EXPECT_EQ(shell.read(), kStart);
        shell.type(c.keys);
        EXPECT_EQ(shell.read(), c.output);
    }
}

TEST_F(CliShellTest, AFullLineRingsTheBellInsteadOfGrowing) {
    Shell shell(registry_);
    shell.read();
    const std::string full(4090, 'a');
    // "args " takes 5 characters and the rest 4085, which makes a line of 4090. Six more (b to g)
    // reach 4096, and the h gets the bell.
    shell.type("args " + full.substr(5));
    EXPECT_EQ(shell.read().size(), 4090U);
    // The line holds 4096 characters; the seventh extra one is refused, also inside the line.
    shell.type("bcdefgh");
    EXPECT_EQ(shell.read(), "bcdefg\a");
    shell.type("\x1b[D\x1b[Dx");
    EXPECT_EQ(shell.read(), "\033[1D\033[1D\a");
    shell.type("\r");
    // Enter still works on a full line, and the argument comes back complete: neither the h nor
    // the x was stored.
    EXPECT_EQ(shell.read(), "\r\n[" + full.substr(5) + "bcdefg]\r\n>: ");
}

TEST_F(CliShellTest, PromptTextAndLoneEscapeAfterSilence) {
    Shell shell(registry_, "matter");
    EXPECT_EQ(shell.read(), "MOTD\r\nmatter>: ");
    // A lone ESC becomes the key Esc after 10 ms of silence, so the x that follows is typed.
    shell.type("\x1b");
    orvo::test::advance(10);
    shell.type("x");
    EXPECT_EQ(shell.read(), "x");
    // ESC and [A within 10 ms form Up (no history yet: nothing happens).
    shell.type("\x1b");
    orvo::test::advance(5);
    shell.type("[A");
    // Had the sequence been split, "[A" would have been typed and echoed, so empty output shows
    // that it was read as one key.
    EXPECT_EQ(shell.read(), "");
}

TEST_F(CliShellTest, HistoryKeepsNineDistinctCommandsNewestFirst) {
    Shell shell(registry_);
    shell.read();
    shell.type("args 1\r");
    shell.type("args 2\r");
    shell.type("args 1\r");
    shell.read();
    // args 1 moved to the front instead of being added twice.
    shell.type("\x1b[A");
    EXPECT_EQ(shell.read(), "\033[1G>: args 1\033[0K");
    shell.type("\x1b[A");
    EXPECT_EQ(shell.read(), "\033[1G>: args 2\033[0K");
    shell.type("\x1b[A");
    // The third Up finds nothing older and prints nothing, which shows that the history holds two
    // entries after three commands.
    EXPECT_EQ(shell.read(), "");
    // The first Down returns to the newest entry, the second to the empty line that was there
    // before the recall.
    shell.type("\x1b[B\x1b[B");
    EXPECT_EQ(shell.read(), "\033[1G>: args 1\033[0K\033[1G>: \033[0K");

    // Running a recalled line moves it to the front.
    shell.type("\x1b[A\x1b[A\r");
    EXPECT_EQ(shell.read(), "\033[1G>: args 1\033[0K\033[1G>: args 2\033[0K\r\n[2]\r\n>: ");
    shell.type("\x1b[A");
    EXPECT_EQ(shell.read(), "\033[1G>: args 2\033[0K");
    // Drops the recalled line, so that the commands typed next start from an empty one.
    shell.type("\x03");
    shell.read();

    // Nine new commands, 3 to 11, push both older entries out.
    for(int i = 3; i <= 11; i++) shell.type("args " + std::to_string(i) + "\r");
    shell.read();
    std::string seen;
    // One Up more than there are entries: the tenth prints nothing and adds only the separator to
    // the collected text.
    for(int i = 0; i < 10; i++) {
        shell.type("\x1b[A");
        seen += shell.read() + "|";
    }
    std::string expected;
    for(int i = 11; i >= 3; i--) expected += "\033[1G>: args " + std::to_string(i) + "\033[0K|";
    expected += "|";
    EXPECT_EQ(seen, expected);
}

TEST_F(CliShellTest, EditingARecalledLineEditsACopy) {
    Shell shell(registry_);
    shell.type("args one\r\x1b[A");
    shell.read();
    shell.type("X\r");
    EXPECT_EQ(shell.read(), "X\r\n[oneX]\r\n>: ");
    // Both texts are in the history: the edited line was added as a new entry and "args one"
    // stayed as it was.
    shell.type("\x1b[A\x1b[A");
    EXPECT_EQ(shell.read(), "\033[1G>: args oneX\033[0K\033[1G>: args one\033[0K");
}

TEST_F(CliShellTest, TabCompletesTheCommandWord) {
    Shell shell(registry_);
    shell.read();
    // One candidate replaces the word at once.
    shell.type("st\t");
    EXPECT_EQ(shell.read(), "st\033[4Gstorage\033[0K");
    shell.type("\x03");
    shell.read();

    // Several: the list in three columns, the first selected.
    shell.type("s\t");
    // A list cell is 30 columns wide. Names must not be longer than that, because the unsigned
    // subtraction would wrap around.
    auto pad = [](const std::string& s) { return s + std::string(30 - s.size(), ' '); };
    EXPECT_EQ(shell.read(),
              "s\n\r\033[7m" + pad("slow") + "\033[0m" + pad("storage") + pad("sysctl") + "\r\n\033[0J\033[2A\033[5G");
    // Right moves the selection, Enter inserts it and closes the list.
    shell.type("\x1b[C");
    // Only two cells are redrawn: the old one without inverse video, then the new one at column
    // 31, which is 1 plus one cell width. The cursor then returns to column 5, after the typed s.
    EXPECT_EQ(shell.read(), "\033[1B\033[1G" + pad("slow") + "\033[1A\033[1B\033[31G\033[7m" + pad("storage") +
                                "\033[0m\033[1A\033[1G\033[5G");
    shell.type("\r");
    EXPECT_EQ(shell.read(), "\033[4Gstorage\033[0K\033[11G\033[0J\033[11G");
    shell.type("\r");
    // The first Enter only inserted the word; this one runs it. The three line ends come from the
    // Enter key, the command's empty echo and the shell.
    EXPECT_EQ(shell.read(), "\r\n\r\n\r\n>: ");
}

TEST_F(CliShellTest, TabInTheArgumentsOffersNothing) {
    Shell shell(registry_);
    shell.read();
    shell.type("ls -la\t");
    EXPECT_EQ(shell.read(), "ls -la\n\r\033[31mno completions\033[0m\033[0J\033[1A\033[10G");
    // Any other key closes the list and then acts on the line.
    shell.type("x");
    EXPECT_EQ(shell.read(), "\033[10G\033[0J\033[10Gx");
    // With the cursor in the first word only the word up to the cursor is completed.
    shell.type("\x03");
    shell.read();
    // (the word up to the cursor is replaced: the rest of the word stays).
    shell.type("sys -a\x1b[H\x1b[C\x1b[C\t");
    // The cursor stands after "sy", which matches only sysctl. Replacing those two letters leaves
    // the old s behind, giving "sysctls -a", with the cursor at column 10, after the inserted six
    // letters.
    EXPECT_EQ(shell.read(), "sys -a\033[4G\033[1C\033[1C\033[4Gsysctls -a\033[0K\033[10G");
}

TEST_F(CliShellTest, CompletionSelectionMovesAcrossRowsAndColumns) {
    // Five names sharing a prefix give a full row of three and a second row of two, so the moves
    // also meet the empty cell below sac.
    for(const char* name : {"saa", "sab", "sac", "sad", "sae"}) {
        cli_registry_add_command(registry_, name, CliCommandFlagDefault, cmd_echo, nullptr);
    }
    Shell shell(registry_);
    shell.read();
    // Candidates: saa sab sac / sad sae. Keys and the selected candidate after each.
    struct Step {
        const char* key;
        const char* selected;
    } steps[] = {
        {"\x1b[B", "sad"}, // down a row
        {"\x1b[B", "sab"}, // past the last row: top of the next column
        {"\x1b[B", "sae"}, {"\x1b[B", "sac"}, {"\x1b[B", "saa"}, // past the last column: the first
        {"\x1b[A", "sac"}, // before the first row: bottom of the previous column (wrapping to the last)
        {"\x1b[A", "sae"}, {"\x1b[D", "sad"}, {"\t", "sae"},     {"\t", "saa"}, // past the end wraps
        {"\x1b[D", "sae"},
    };
    shell.type("sa\t");
    shell.read();
    for(const auto& step : steps) {
        SCOPED_TRACE(step.selected);
        shell.type(step.key);
        std::string output = shell.read();
        // Inverse video marks the selected cell, so searching for it together with the name tells
        // the selection apart from the cell that is redrawn as unselected.
        EXPECT_NE(output.find(std::string("\033[7m") + step.selected), std::string::npos) << output;
    }
    shell.type("\x1b");
    orvo::test::advance(10);
    EXPECT_EQ(shell.read(), "\033[6G\033[0J\033[6G");
    shell.type("\r");
    // The line is still "sa", so closing the list with Esc inserted nothing.
    EXPECT_EQ(shell.read(), "\r\n\033[31mcould not find command `sa`, try `help`\033[0m\r\n>: ");
}

TEST_F(CliShellTest, HelpListsBothRegistriesInColumns) {
    Shell shell(registry_);
    shell.read();
    shell.type("help\r");
    std::string output = shell.read();
    auto pad = [](const std::string& s) { return s + std::string(30 - s.size(), ' '); };
    // The registry's commands come first in sorted order, then the built-in ones, in one
    // continuous grid: "?" fills the row that sysctl and unsafe began.
    std::string expected = "help\r\nAvailable commands:\r\n\033[32m" + pad("args") + pad("echo") + pad("excl") +
                           "\r\n" + pad("reader") + pad("slow") + pad("storage") + "\r\n" + pad("sysctl") +
                           pad("unsafe") + pad("?") + "\r\n" + pad("exit") + pad("help") +
                           "\033[0m\r\nFind out more: " + CLI_MANUAL_URL + "\r\n>: ";
    EXPECT_EQ(output, expected);
    shell.type("?\r");
    // Both names print the same text, so only the echoed word differs: the four letters of "help"
    // are cut off and "?" is put in their place.
    EXPECT_EQ(shell.read(), "?" + expected.substr(4));
}

TEST_F(CliShellTest, CtrlDAndExitEndTheShell) {
    {
        Shell shell(registry_);
        shell.read();
        shell.type("ab\x04");
        // The typed text is not run: there is no message about an unknown command, and no new
        // prompt follows.
        EXPECT_EQ(shell.read(), "ab^D");
        EXPECT_TRUE(shell.ended());
    }
    {
        Shell shell(registry_);
        shell.read();
        shell.type("exit\r");
        EXPECT_EQ(shell.read(), "exit\r\n");
        EXPECT_TRUE(shell.ended());
    }
}

TEST_F(CliShellTest, ABrokenPipeEndsTheShellAfterItsInput) {
    // Built by hand because the Shell helper starts its thread in the constructor, while here the
    // line must already wait in the pipe when the shell starts.
    PipeSideBundle bundle = pipe_alloc(8192, 1);
    CliShell* shell = cli_shell_alloc(motd, const_cast<char*>("MOTD"), bundle.bobs_side, registry_, nullptr);
    cli_shell_free_pipe_on_exit(shell);
    const char line[] = "args last\r";
    // Leaves out the terminating zero of the array, which would otherwise reach the shell as one
    // more typed byte.
    pipe_send(bundle.alices_side, line, sizeof(line) - 1);
    cli_shell_start(shell);
    settle();
    std::string out(pipe_bytes_available(bundle.alices_side), '\0');
    pipe_receive(bundle.alices_side, out.data(), out.size());
    EXPECT_NE(out.find("[last]"), std::string::npos) << out;
    pipe_free(bundle.alices_side);
    cli_shell_join(shell);
    cli_shell_free(shell);
}

TEST_F(CliShellTest, ACommandOwnsTheTerminalInputWhileItRuns) {
    Shell shell(registry_);
    shell.read();
    shell.type("reader\r");
    shell.type("abc\x03");
    // The letters are not echoed, and Ctrl+C ends the command instead of printing ^C, so the line
    // editor saw none of these bytes. The x typed afterwards is echoed by the editor again.
    EXPECT_EQ(shell.read(), "reader\r\nread:abc\r\n>: ");
    shell.type("x");
    EXPECT_EQ(shell.read(), "x");
}

TEST_F(CliShellTest, ParallelUnsafeCommandsNeedTheLoaderLock) {
    Shell shell(registry_);
    shell.read();
    g_app_running = true;
    shell.type("unsafe a\r");
    EXPECT_EQ(shell.read(),
              "unsafe a\r\n\033[31mthis command cannot be run while an application is open\033[0m\r\n>: ");
    g_app_running = false;
    shell.type("unsafe b\r");
    EXPECT_EQ(shell.read(), "unsafe b\r\nb\r\n\r\n>: ");
    // Covers both runs: the refused one must not have unlocked, and the granted one must have
    // given its lock back.
    EXPECT_EQ(g_loader_locks.load(), 0);
}

TEST_F(CliShellTest, ExclusiveSemaphoreIsReleasedOnlyByTheRunThatTookIt) {
    // Both shells use the same registry, so the exclusive rule has to hold across shells and not
    // just within one.
    Shell first(registry_);
    Shell second(registry_);
    first.read();
    second.read();
    first.type("excl\r");
    const std::string refused =
        "\033[31mcommand `excl` can only be run once, try closing other instances of the CLI shell\033[0m";
    // Refused twice: the first refusal must not have given the semaphore back.
    second.type("excl\r");
    EXPECT_EQ(second.read(), "excl\r\n" + refused + "\r\n>: ");
    second.type("excl\r");
    EXPECT_EQ(second.read(), "excl\r\n" + refused + "\r\n>: ");

    orvo_semaphore_release(g_gate);
    // This read also lets the first run take the gate token and finish. The second run needs a
    // token of its own, and the gate holds at most one.
    EXPECT_EQ(first.read(), "excl\r\nunblocked\r\n>: ");
    second.type("excl\r");
    orvo_semaphore_release(g_gate);
    EXPECT_EQ(second.read(), "excl\r\nunblocked\r\n>: ");
}

TEST_F(CliShellTest, NotificationsPrintAboveThePrompt) {
    Shell shell(registry_);
    shell.read();
    shell.type("ec");
    shell.read();
    OrvoString* text = orvo_string_alloc_set_str("one\r\ntwo");
    cli_shell_notification_print(shell.shell(), text);
    // The call returns only once the text has been printed, so the caller can free it straight
    // away.
    orvo_string_free(text);
    // The text is split at its line end and each part gets its own tag. Afterwards the prompt and
    // the unfinished "ec" are drawn again, with the cursor back at column 6.
    EXPECT_EQ(shell.read(), "\033[1G\033[96m[notification]\033[0m one\033[0m\033[0K\r\n"
                            "\033[96m[notification]\033[0m two\033[0m\033[0K\r\n"
                            "\033[1G>: ec\033[0K\033[6G");
}

TEST_F(CliShellTest, ANotificationToAnEndedShellReturnsAtOnce) {
    Shell shell(registry_);
    shell.type("exit\r");
    EXPECT_TRUE(shell.ended());
    OrvoString* text = orvo_string_alloc_set_str("late");
    // The shell object still exists but its thread no longer answers, so a plain wait for the
    // reply would hang the test here.
    cli_shell_notification_print(shell.shell(), text);
    orvo_string_free(text);
}

TEST_F(CliShellTest, AFullNotificationQueueDropsTheNotification) {
    Shell shell(registry_);
    shell.read();
    shell.type("slow\r");
    // The shell waits for the command, so notifications queue up: four fit, the fifth is dropped
    // (its caller returns at once instead of the system stopping). The four callers are firmware
    // threads, so settling waits until each is blocked on its answer.
    struct Caller {
        CliShell* shell;
        int index;
        // Written by the notifier thread and read by the test thread, hence atomic.
        std::atomic<bool> returned{false};
        OrvoThread* thread = nullptr;
        static int32_t body(void* context) {
            auto* self = static_cast<Caller*>(context);
            OrvoString* text = orvo_string_alloc_printf("queued %d", self->index);
            cli_shell_notification_print(self->shell, text);
            orvo_string_free(text);
            self->returned = true;
            return 0;
        }
    };
    Caller callers[4];
    for(int i = 0; i < 4; i++) {
        callers[i].shell = shell.shell();
        callers[i].index = i;
        callers[i].thread = orvo_thread_alloc_ex("Notifier", 4096, &Caller::body, &callers[i]);
        orvo_thread_start(callers[i].thread);
        // Settling after each start puts the requests into the queue one at a time, so the queue
        // is known to be full before the fifth is sent.
        settle();
    }
    OrvoString* extra = orvo_string_alloc_set_str("dropped");
    // Sent from the test thread itself: if this call waited for a free place, the gate below would
    // never be released.
    cli_shell_notification_print(shell.shell(), extra);
    orvo_string_free(extra);
    for(auto& caller : callers) EXPECT_FALSE(caller.returned.load());

    // Ends "slow", after which the shell can work through the queue and answer the four waiting
    // callers.
    orvo_semaphore_release(g_gate);
    for(auto& caller : callers) {
        // The thread must have stopped before it is freed, and before the callers array it writes
        // to goes out of scope.
        orvo::test::wait_stopped(caller.thread);
        EXPECT_TRUE(caller.returned.load());
        orvo_thread_free(caller.thread);
    }
    std::string output = shell.read();
    EXPECT_EQ(output.find("dropped"), std::string::npos);
    for(int i = 0; i < 4; i++) EXPECT_NE(output.find("queued " + std::to_string(i)), std::string::npos) << output;
}

} // namespace
