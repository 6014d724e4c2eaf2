// Argument splitting of the raw command line: separators, quoted stretches, no escape
// character, skipped "" pairs, and missing arguments.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace morvik {
namespace {

// One command line and the words it must split into. A shorter list means that the remaining words
// read as empty. SplitsLikeTheStubReadsIt compares four words, so an entry beyond the fourth would
// go unchecked.
struct SplitCase {
  const char* name;
  std::string line;
  std::vector<std::string> words;  // program name, then arguments 1, 2, 3
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// SplitCase. Without it a failing case would be printed as raw object bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << "[" << c.line << "]"; }

std::string Word(const std::string& line, int index) {
  const Text word = CommandLineArgument(Text(line.c_str(), line.size()), index);
  return std::string(word.c_str(), word.size());
}

class CommandLineSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitTest, SplitsLikeTheStubReadsIt) {
  const SplitCase& c = GetParam();
  // Indexes past the end of the list are asked for on purpose: {"stub.exe"} also checks that words
  // 1 to 3 come back empty, and the empty line checks this for all four.
  for (size_t i = 0; i < 4; ++i) {
    const std::string expected = i < c.words.size() ? c.words[i] : "";
    EXPECT_EQ(Word(c.line, static_cast<int>(i)), expected) << "word " << i << " of [" << c.line << "]";
  }
}

// Codes 0x01 and 0x1F separate words like a blank, while 0x7F and bytes from 0x80 up belong to the
// word, so a signed comparison against the blank would break the high-byte case. The literals are
// cut after \x01 and \x1f because a hex escape would swallow the following a or b as a digit. A ""
// pair is dropped only where a word would begin: in """a b" the first two quotes vanish and the
// third opens the stretch a b, whereas x"" simply ends as x.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineSplitTest,
    ::testing::Values(
        SplitCase{"Plain", "stub.exe SIZE", {"stub.exe", "SIZE"}}, SplitCase{"EmptyLine", "", {}},
        SplitCase{"NoArguments", "stub.exe", {"stub.exe"}},
        SplitCase{"RunsOfSeparatorsCountOnce", "  stub.exe   a \t b\r\n c  ", {"stub.exe", "a", "b", "c"}},
        SplitCase{"EveryControlCodeSeparates",
                  "stub.exe\x01"
                  "a\x1f"
                  "b\x7f",
                  {"stub.exe", "a", "b\x7f"}},
        SplitCase{
            "HighBytesAreCharacters", "stub.exe caf\xe9 \xa0x \x81\x40", {"stub.exe", "caf\xe9", "\xa0x", "\x81\x40"}},
        SplitCase{"QuotedProgramNameWithBlanks",
                  "\"C:\\Program Files\\Pkg\\stub.exe\" REMOVE \"C:\\x y\\\"",
                  {"C:\\Program Files\\Pkg\\stub.exe", "REMOVE", "C:\\x y\\"}},
        SplitCase{"RemovalCommandKeepsTrailingBackslash",
                  "\"C:\\Users\\me\\AppData\\Local\\Temp\\morvik_r.exe\" REMOVE "
                  "\"C:\\Users\\me\\AppData\\Local\\Temp\\Package\\\"",
                  {"C:\\Users\\me\\AppData\\Local\\Temp\\morvik_r.exe", "REMOVE",
                   "C:\\Users\\me\\AppData\\Local\\Temp\\Package\\"}},
        SplitCase{"BackslashBeforeQuoteIsNoEscape", "stub.exe a\\\"b c\" d", {"stub.exe", "a\\b c", "d"}},
        SplitCase{"QuotedAndUnquotedStretchesJoin", "stub.exe a\"b c\"d\"\"e f", {"stub.exe", "ab cde", "f"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "stub.exe \"a b   c", {"stub.exe", "a b   c"}},
        SplitCase{"QuotedSeparatorsOnly", "stub.exe \" \" x", {"stub.exe", " ", "x"}},
        SplitCase{"LeadingQuotePairSkipped", "stub.exe \"\" x y", {"stub.exe", "x", "y"}},
        SplitCase{"SeveralLeadingQuotePairsSkipped", "stub.exe \"\" \"\"\"\" x", {"stub.exe", "x"}},
        SplitCase{"QuotePairAtStartJoinsWord", "stub.exe \"\"x y", {"stub.exe", "x", "y"}},
        SplitCase{"QuotePairAfterWordIsEmptyStretch", "stub.exe x\"\" y", {"stub.exe", "x", "y"}},
        SplitCase{"QuotePairAloneAtEnd", "stub.exe \"\"", {"stub.exe", ""}},
        SplitCase{"TripleQuote", "stub.exe \"\"\"a b\" c", {"stub.exe", "a b", "c"}},
        SplitCase{"QuoteGluedToProgramName", "\"C:\\a b\\stub.exe\"SIZE x", {"C:\\a b\\stub.exeSIZE", "x"}},
        SplitCase{"MoreThanThreeArguments", "stub.exe 1 2 3 4 5", {"stub.exe", "1", "2", "3"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The line has four characters, so line + 4 is its terminating null. The unclosed quote ends
// there, and further reads must leave the cursor in place, since one step more would run past the
// string.
TEST(CommandLineCursorTest, StopsAtTheEndAndKeepsReturningEmpty) {
  const char* line = "a \"b";
  const char* cursor = line;
  EXPECT_EQ(ReadCommandLineArgument(&cursor), "a");
  EXPECT_EQ(ReadCommandLineArgument(&cursor), "b");
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(ReadCommandLineArgument(&cursor), "");
  EXPECT_EQ(ReadCommandLineArgument(&cursor), "");
  EXPECT_EQ(cursor, line + 4);
}

}  // namespace
}  // namespace morvik
