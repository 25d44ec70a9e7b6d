/*
 * Tests the player and IdKeeper command lines end to end: a struct is written to text, the text is
 * split into entries by Windows argument rules, and the entries are parsed back into a struct. The
 * player line is the program name, a space, twenty tab-separated fields, a blank, and then either
 * -1 or a start mode followed by six quoted application values. Secrets are either written inline
 * or replaced by a placeholder. In the placeholder case, PlayerSecretVariables supplies the real
 * values as name/value pairs and ResolvePlayerSecrets puts them back after parsing.
 * FirstUnsafeValue names the first value that would shift the entry count, and LeadingInt is how
 * every number is read.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/CommandLine.h"
#include "protocol/PlayerCommandLine.h"

using protocol::PlayerApplication;
using protocol::PlayerCommandLine;
using protocol::SecretForm;
using protocol::SplitCommandLine;

namespace {

using Entries = std::vector<std::string>;

// Every field gets a distinct value, so an entry written at the wrong index shows up in the
// expected text. The application is left unset, so the line ends in -1.
PlayerCommandLine SampleLine() {
    PlayerCommandLine line;
    line.centport = 7001;
    line.videoport = 7002;
    line.audioport = 7003;
    line.speedPort = 7004;
    line.cursorport = 7005;
    line.address = "10.1.2.3";
    line.sessionKey = "5f2a9c0e7b1d4e3fa6c8b0d2e4f61a3c";
    line.fullScreen = 1;
    line.frameRateCode = 2;
    line.hevcRequest = 0;
    line.hwDecode = 1;
    line.tcpvideoport = 7012;
    line.protocolCode = 4;
    line.bitrateMode = 3;
    line.extraValue = 7;
    line.appMode = 0;
    line.displayMode = 1;
    line.protocol = 4;
    line.operport = 7019;
    line.tcpcentport = 7020;
    return line;
}

// Path and password contain blanks, so splitting only keeps them whole if they are quoted.
PlayerApplication SampleApplication() {
    PlayerApplication app;
    app.startMode = "2";
    app.path = "C:\\Program Files\\Game\\game.exe";
    app.processName = "game.exe";
    app.background = "http://cdn.example.net/bg.png";
    app.account = "player_01";
    app.password = "pa ss-9";
    app.mark = "g-17";
    return app;
}

}  // namespace

// Without an application there are 22 entries: name at 0, the twenty fields at 1 to 20, and -1 at
// 21. kPlayerEntriesPlain must therefore equal 22.
TEST(PlayerCommandLine, WritesTheTwentyFieldsAndMinusOne) {
    const std::string text = WritePlayerCommandLine(SampleLine(), SecretForm::Inline);
    EXPECT_EQ(text,
              "StreamPlayer.exe "
              "\t7001\t7002\t7003\t7004\t7005\t10.1.2.3\t5f2a9c0e7b1d4e3fa6c8b0d2e4f61a3c\t1\t2\t0\t1"
              "\t7012\t4\t3\t7\t0\t1\t4\t7019\t7020 -1");

    const Entries entries = SplitCommandLine(text);
    ASSERT_EQ(entries.size(), protocol::kPlayerEntriesPlain);
    EXPECT_EQ(entries[0], "StreamPlayer.exe");
    // The address is the sixth field; entry 7 after it is the session key.
    EXPECT_EQ(entries[6], "10.1.2.3");
    EXPECT_EQ(entries[16], "0");  // the application mode
    EXPECT_EQ(entries[20], "7020");
    EXPECT_EQ(entries[21], "-1");
}

// Unset application strings are written as "0", so no empty quoted entry ever appears. The start
// mode is written unquoted.
TEST(PlayerCommandLine, ApplicationPartQuotesSixValuesWithTwoBlanksAfterTheFirst) {
    PlayerCommandLine line = SampleLine();
    PlayerApplication onlyMark;
    onlyMark.startMode = "1";
    onlyMark.mark = "mk-3";
    line.application = onlyMark;

    const std::string text = WritePlayerCommandLine(line, SecretForm::Inline);
    // The doubled blank after the first quoted value does not change the split, because any run of
    // blanks separates entries.
    const std::string tail = "\t7020 1 \"0\"  \"0\" \"0\" \"0\" \"0\" \"mk-3\"";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    const Entries entries = SplitCommandLine(text);
    // The 22 plain entries, with the start mode replacing -1, plus six values give 28 entries. The
    // mark is the last of them.
    ASSERT_EQ(entries.size(), protocol::kPlayerEntriesWithApplication);
    EXPECT_EQ(entries[21], "1");
    EXPECT_EQ(Entries(entries.begin() + 22, entries.end()), (Entries{"0", "0", "0", "0", "0", "mk-3"}));
}

TEST(PlayerCommandLine, ValuesWithBlanksStayOneEntry) {
    PlayerCommandLine line = SampleLine();
    line.application = SampleApplication();
    const Entries entries = SplitCommandLine(WritePlayerCommandLine(line, SecretForm::Inline));
    ASSERT_EQ(entries.size(), protocol::kPlayerEntriesWithApplication);
    // Entry 22 is the path and entry 26 the password; both come back with their blanks inside.
    EXPECT_EQ(entries[22], "C:\\Program Files\\Game\\game.exe");
    EXPECT_EQ(entries[26], "pa ss-9");
}

TEST(PlayerCommandLine, ParsesWhatItWrites) {
    PlayerCommandLine plain = SampleLine();
    PlayerCommandLine withApp = SampleLine();
    withApp.application = SampleApplication();
    PlayerCommandLine negative = SampleLine();
    negative.extraValue = -5;
    negative.appMode = 1;
    // The third line checks that a negative number and a non-default mode survive the round trip.
    for (const PlayerCommandLine& line : {plain, withApp, negative}) {
        const auto parsed =
            protocol::ParsePlayerCommandLine(WritePlayerCommandLine(line, SecretForm::Inline));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(*parsed == line);
    }
}

TEST(PlayerCommandLine, ParserRejectsShortLinesAndReadsNumbersAsTheRunTimeDoes) {
    // A line with too few entries yields no value rather than a partly filled struct.
    EXPECT_FALSE(protocol::ParsePlayerCommandLine("StreamPlayer.exe \t1\t2\t3 -1").has_value());

    std::string text = WritePlayerCommandLine(SampleLine(), SecretForm::Inline);
    // The six replaced characters are exactly "\t7001\t". This corrupts only the first field.
    text.replace(text.find("\t7001\t"), 6, "\t70x1\t");
    const auto parsed = protocol::ParsePlayerCommandLine(text);
    ASSERT_TRUE(parsed.has_value());
    // "70x1" reads as 70 because reading stops at the first non-digit. A malformed number is not
    // an error.
    EXPECT_EQ(parsed->centport, 70);
    EXPECT_FALSE(parsed->application.has_value());
}

TEST(PlayerCommandLine, SecretsTravelInTheEnvironmentNotOnTheLine) {
    PlayerCommandLine line = SampleLine();
    line.application = SampleApplication();
    // Placeholder form puts kSecretPlaceholder at entry 7 (session key) and entry 26 (password),
    // so neither secret appears in the text.
    const std::string text = WritePlayerCommandLine(line, SecretForm::Placeholder);
    EXPECT_EQ(text.find(line.sessionKey), std::string::npos);
    EXPECT_EQ(text.find("pa ss-9"), std::string::npos);

    const Entries entries = SplitCommandLine(text);
    ASSERT_EQ(entries.size(), protocol::kPlayerEntriesWithApplication);
    EXPECT_EQ(entries[7], protocol::kSecretPlaceholder);
    EXPECT_EQ(entries[26], protocol::kSecretPlaceholder);

    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : protocol::PlayerSecretVariables(line)) environment[name] = value;
    // Stands in for an environment lookup: null when the name is absent.
    auto lookup = [&](const char* name) -> const char* {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    };

    auto parsed = protocol::ParsePlayerCommandLine(text);
    ASSERT_TRUE(parsed.has_value());
    // Returns true only when every placeholder found a variable. After that the struct equals the
    // one that was written.
    EXPECT_TRUE(protocol::ResolvePlayerSecrets(*parsed, lookup));
    EXPECT_TRUE(*parsed == line);

    // Without the environment the placeholders stay and the child knows it.
    auto unresolved = protocol::ParsePlayerCommandLine(text);
    EXPECT_FALSE(
        protocol::ResolvePlayerSecrets(*unresolved, [](const char*) -> const char* { return nullptr; }));
    EXPECT_EQ(unresolved->sessionKey, protocol::kSecretPlaceholder);
}

// An empty password still yields a variable, holding "0" — the same value an inline line writes
// for an empty quoted value.
TEST(PlayerCommandLine, EmptyPasswordResolvesAsTheZeroTheLineWouldCarry) {
    PlayerCommandLine line = SampleLine();
    PlayerApplication app;
    app.startMode = "1";
    line.application = app;
    const auto variables = protocol::PlayerSecretVariables(line);
    ASSERT_EQ(variables.size(), 2u);
    EXPECT_EQ(variables[1], (std::pair<std::string, std::string>{protocol::kAccountPasswordVariable, "0"}));
}

// Each case changes one value of the full sample. unsafe is the name FirstUnsafeValue must return,
// which uses the line's own field names such as "g_path", not the struct's member names.
TEST(PlayerCommandLine, ValuesThatWouldShiftFieldsAreNamed) {
    struct Case {
        const char* what;
        void (*change)(PlayerCommandLine&);
        const char* unsafe;  // null: safe
    };
    // A trailing backslash is unsafe because, under the split rules, a backslash right before the
    // closing quote turns that quote into a literal.
    const Case cases[] = {
        {"plain", [](PlayerCommandLine&) {}, nullptr},
        {"blank in a quoted value", [](PlayerCommandLine& l) { l.application->path = "C:\\a b\\c.exe"; },
         nullptr},
        {"empty quoted value", [](PlayerCommandLine& l) { l.application->mark.clear(); }, nullptr},
        {"non-ASCII text", [](PlayerCommandLine& l) { l.application->path = "D:\\游戏\\启动.exe"; }, nullptr},
        {"empty address", [](PlayerCommandLine& l) { l.address.clear(); }, "address"},
        {"tab in session key", [](PlayerCommandLine& l) { l.sessionKey = "ab\tcd"; }, "session_key"},
        {"blank in session key", [](PlayerCommandLine& l) { l.sessionKey = "ab cd"; }, "session_key"},
        {"quote in session key", [](PlayerCommandLine& l) { l.sessionKey = "ab\"cd"; }, "session_key"},
        {"empty session key", [](PlayerCommandLine& l) { l.sessionKey.clear(); }, "session_key"},
        {"blank in start mode", [](PlayerCommandLine& l) { l.application->startMode = "1 2"; }, "start_mode"},
        {"quote in a quoted value", [](PlayerCommandLine& l) { l.application->processName = "a\"b"; },
         "process_name"},
        {"newline in a quoted value", [](PlayerCommandLine& l) { l.application->account = "a\nb"; },
         "steam_account"},
        {"tab in a quoted value", [](PlayerCommandLine& l) { l.application->password = "a\tb"; },
         "steam_password"},
        {"escaping backslash", [](PlayerCommandLine& l) { l.application->path = "C:\\Games\\"; }, "g_path"},
        {"DEL in a quoted value", [](PlayerCommandLine& l) { l.application->mark = "a\x7f"; }, "g_mark"},
    };
    for (const Case& c : cases) {
        PlayerCommandLine line = SampleLine();
        line.application = SampleApplication();
        c.change(line);
        const auto unsafe = protocol::FirstUnsafeValue(line);
        // A value reported safe must also split back unchanged. The path is compared with "0" when
        // empty, since that is what is written.
        if (c.unsafe == nullptr) {
            EXPECT_FALSE(unsafe.has_value()) << c.what;
            // What is called safe does split back as written.
            const auto parsed =
                protocol::ParsePlayerCommandLine(WritePlayerCommandLine(line, SecretForm::Inline));
            ASSERT_TRUE(parsed.has_value()) << c.what;
            EXPECT_EQ(parsed->application->path,
                      line.application->path.empty() ? "0" : line.application->path)
                << c.what;
        } else {
            // value_or gives a readable text when a case that should be unsafe is reported safe.
            EXPECT_EQ(unsafe.value_or("(safe)"), c.unsafe) << c.what;
        }
    }
}

// Blank runs separate entries, and quotes group text and join it to adjacent text. Inside a group,
// a doubled quote gives one literal quote. Backslashes are plain except before a quote: an even
// run halves and the quote groups, an odd run halves and the quote is literal. An unclosed group
// runs to the end.
TEST(SplitCommandLine, FollowsTheWindowsRules) {
    struct Case {
        const char* text;
        Entries entries;
    };
    const Case cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"prog  a \t\t b", {"prog", "a", "b"}},
        {"prog a ", {"prog", "a"}},
        {"\"C:\\Program Files\\p.exe\" x", {"C:\\Program Files\\p.exe", "x"}},
        {"prog \"a b\"c d", {"prog", "a bc", "d"}},
        {"prog \"\"", {"prog", ""}},
        {"prog \"a \"\"q\"\" b\"", {"prog", "a \"q\" b"}},
        {"prog a\\b \\\\server", {"prog", "a\\b", "\\\\server"}},
        {"prog a\\\"b", {"prog", "a\"b"}},
        {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
        {"prog \"unclosed group", {"prog", "unclosed group"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.text), c.entries) << '"' << c.text << '"';
    }
    // A NUL ends the text as in a C string, so "b c" after it is never split.
    EXPECT_EQ(SplitCommandLine(std::string("prog a\0b c", 10)), (Entries{"prog", "a"}));
}

// Leading blanks and a sign are accepted, and reading stops at the first non-digit. No digits give
// 0, and out-of-range values clamp to the int limits instead of wrapping.
TEST(LeadingInt, ReadsLeadingDigitsAndClamps) {
    EXPECT_EQ(protocol::LeadingInt("42"), 42);
    EXPECT_EQ(protocol::LeadingInt("  -7x"), -7);
    EXPECT_EQ(protocol::LeadingInt("+3"), 3);
    EXPECT_EQ(protocol::LeadingInt("abc"), 0);
    EXPECT_EQ(protocol::LeadingInt(""), 0);
    EXPECT_EQ(protocol::LeadingInt("99999999999999999999"), INT_MAX);
    EXPECT_EQ(protocol::LeadingInt("-99999999999999999999"), INT_MIN);
}

// The IdKeeper line is the name, a space, and three tab-separated fields, giving four entries.
TEST(IdKeeperCommandLine, WritesFourEntriesAndAUserNameWithABlankBreaksTheCount) {
    const protocol::IdKeeperCommandLine line{"ovuser", "10.1.2.3", 7100};
    const std::string text = protocol::WriteIdKeeperCommandLine(line);
    EXPECT_EQ(text, "IdKeeper.exe \tovuser\t10.1.2.3\t7100");
    EXPECT_EQ(SplitCommandLine(text), (Entries{"IdKeeper.exe", "ovuser", "10.1.2.3", "7100"}));
    const auto parsed = protocol::ParseIdKeeperCommandLine(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toolPort, 7100);

    const protocol::IdKeeperCommandLine blank{"ov user", "10.1.2.3", 7100};
    EXPECT_EQ(protocol::FirstUnsafeValue(blank).value_or(""), "userName");
    // The blank in "ov user" splits into an extra entry, making five, so the parser, which needs
    // exactly four, rejects the line.
    EXPECT_EQ(SplitCommandLine(protocol::WriteIdKeeperCommandLine(blank)).size(), 5u);
    EXPECT_FALSE(protocol::ParseIdKeeperCommandLine(protocol::WriteIdKeeperCommandLine(blank)).has_value());
}
