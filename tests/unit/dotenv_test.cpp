/*
 * Checks the .env parser and the loader that applies its result to the process environment. The
 * parse tests work on strings alone and compare the ordered list of name and value pairs, covering
 * quoting, comments, line ends, size limits and references between lines. The load tests write a
 * real file into a fresh directory and read the variables back with getenv. Since the environment
 * is shared by the whole process, a load test first names its variables with use(), which clears
 * them before and after.
 */
#include "platform/dotenv/dotenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using platform::Result;
using platform::dotenv::load;
using platform::dotenv::parse;
using platform::dotenv::Values;
using Setting = std::pair<std::string, std::string>;

// Marks a line that parse must refuse, as opposed to one that gives an empty value.
const std::optional<Setting> fails;

struct LineCase {
  std::string line;
  std::optional<Setting> expected;
};

TEST(DotenvParse, SingleLines) {
  // The first = or : ends the name, so A:B=C gives A the value B=C. A leading export goes once,
  // even without a space after it, but not when a space stands before it. Only spaces are trimmed:
  // a tab stays, and a tab after a closing quote keeps the quotes in the value. A # inside an open
  // quote is kept, and so is one with a quote between it and the next #. Double quotes turn \n and
  // \r into line breaks and drop the backslash of \t; single quotes leave their text as it is.
  const std::vector<LineCase> cases = {
      {"KEY = value ", Setting{"KEY", "value"}},
      {"KEY: value", Setting{"KEY", "value"}},
      {"TIME=12:30", Setting{"TIME", "12:30"}},
      {"A:B=C", Setting{"A", "B=C"}},
      {"KEY=a=b:c", Setting{"KEY", "a=b:c"}},
      {"export KEY=value", Setting{"KEY", "value"}},
      {"exportKEY=value", Setting{"KEY", "value"}},
      {"exportexport=value", Setting{"export", "value"}},
      {" export KEY=value", Setting{"export KEY", "value"}},
      {"\tKEY\t=value", Setting{"\tKEY\t", "value"}},
      {"'KEY'=value", Setting{"'KEY'", "value"}},
      {"KEY=a#b", Setting{"KEY", "a"}},
      {"KEY=value # comment", Setting{"KEY", "value"}},
      {"KEY=value # don't", Setting{"KEY", "value # don't"}},
      {"KEY=value # note # it's", Setting{"KEY", "value # it's"}},
      {"KEY=a#'b#c'#d", Setting{"KEY", "a#'b#c'"}},
      {"KEY=\"a\" # it's", Setting{"KEY", "\"a\" # it's"}},
      {"KEY=\"a#b\"", Setting{"KEY", "a#b"}},
      {"KEY='x#y'", Setting{"KEY", "x#y"}},
      {"KEY=a\"b#c", Setting{"KEY", "a\"b#c"}},
      {"KEY#=value", fails},
      {"KEY='a\\nb'", Setting{"KEY", "a\\nb"}},
      {"KEY='$A'", Setting{"KEY", "$A"}},
      {"KEY=\"a\\nb\"", Setting{"KEY", "a\nb"}},
      {"KEY=a\\nb", Setting{"KEY", "a\\nb"}},
      {"KEY=\"a\\rb\"", Setting{"KEY", "a\rb"}},
      {"KEY=\"a\\\\nb\"", Setting{"KEY", "a\\nb"}},
      {"KEY=\"say \\\"hi\\\"\"", Setting{"KEY", "say \"hi\""}},
      {"KEY=\"a\\\\b\"", Setting{"KEY", "a\\b"}},
      {"KEY=\"a\\tb\"", Setting{"KEY", "atb"}},
      {"KEY=\"ab\\\"", Setting{"KEY", "ab\\"}},
      {"KEY=\"a\"b\"", Setting{"KEY", "a\"b"}},
      {"KEY=\"a\\$B\"", Setting{"KEY", "a$B"}},
      {"KEY=\"a\\\\$B\"", Setting{"KEY", "a$B"}},
      {"KEY=  \"a b\"  ", Setting{"KEY", "a b"}},
      {"KEY=\"a\"\t", Setting{"KEY", "\"a\"\t"}},
      {"KEY=\t", Setting{"KEY", "\t"}},
      {"KEY='a\"", Setting{"KEY", "'a\""}},
      {"KEY=\"\"", Setting{"KEY", ""}},
      {"KEY=''", Setting{"KEY", ""}},
      {"KEY=\"", Setting{"KEY", "\""}},
      {"KEY=\\", Setting{"KEY", "\\"}},
      {"KEY=a\\", Setting{"KEY", "a\\"}},
      {"KEY=", Setting{"KEY", ""}},
      {"KEY=   ", Setting{"KEY", ""}},
      {"=value", Setting{"", "value"}},
      {"KEY", fails},
      {"\r ", fails},
      {"\xEF\xBB\xBFKEY=\xFF\xFE", Setting{"\xEF\xBB\xBFKEY", "\xFF\xFE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("line: " + c.line);
    // The added line feed ends each case the same way. It also makes the "\r " case a carriage
    // return inside a line, which is neither a line end nor blank.
    Result<Values> values = parse(c.line + "\n");
    if (!c.expected) {
      EXPECT_FALSE(values);
      continue;
    }
    // Must be fatal, as the next line reads the value.
    ASSERT_TRUE(values) << values.error().text();
    EXPECT_EQ(*values, Values{*c.expected});
  }
}

TEST(DotenvParse, SkipsBlankAndCommentLines) {
  // The line " \r\n" counts as blank because its carriage return belongs to the line end.
  Result<Values> values = parse("\n   \n\t\t\n# comment\n  \t# indented comment\n \r\nA=1\n#B=2\n");
  ASSERT_TRUE(values) << values.error().text();
  EXPECT_EQ(*values, (Values{{"A", "1"}}));
}

TEST(DotenvParse, FailureNamesTheLine) {
  Result<Values> values = parse("A=1\n\nB\nC=3\n");
  ASSERT_FALSE(values);
  EXPECT_NE(values.error().text().find("line 3"), std::string::npos) << values.error().text();
}

TEST(DotenvParse, LineEnds) {
  // One carriage return goes with the line end, whether a line feed or the end of the content
  // follows. A second one stays in the value, and one in the middle of a line doesn't split it.
  const std::vector<std::pair<std::string, Values>> cases = {
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r\nB=2\r", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r\r\n", {{"A", "1\r"}}},
      {"A=x\ry\n", {{"A", "x\ry"}}},
      {"A=1\rB=2\r", {{"A", "1\rB=2"}}},
      {"A=1\n\r", {{"A", "1"}}},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(content));
    Result<Values> values = parse(content);
    ASSERT_TRUE(values) << values.error().text();
    EXPECT_EQ(*values, expected);
  }
}

TEST(DotenvParse, LineLengthLimit) {
  // "K=" and a value, bytes long in all.
  auto line = [](std::size_t bytes) { return "K=" + std::string(bytes - 2, 'v'); };
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::size_t> valueBytes;
  };
  // A line may have 65535 bytes, counting a carriage return but not the line feed: 65534 and CR
  // fit, 65535 and CR don't. The value is 2 bytes shorter than the line because of "K=". One line
  // too long fails the whole content, good lines included.
  const std::vector<Case> cases = {
      {"65535 bytes and LF", line(65535) + "\n", 65533},
      {"65536 bytes and LF", line(65536) + "\n", std::nullopt},
      {"65534 bytes, CR and LF", line(65534) + "\r\n", 65532},
      {"65535 bytes, CR and LF", line(65535) + "\r\n", std::nullopt},
      {"unterminated 65535 bytes", line(65535), 65533},
      {"unterminated 65536 bytes", line(65536), std::nullopt},
      {"long line after a good one", "A=1\n" + line(70000) + "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Values> values = parse(c.content);
    // Once both sides agree, a parsed result means valueBytes is set and can be read below.
    ASSERT_EQ(values.has_value(), c.valueBytes.has_value());
    if (values) {
      EXPECT_EQ(*values, (Values{{"K", std::string(*c.valueBytes, 'v')}}));
    }
  }
}

// Parses content that is expected to be valid. A failure is recorded but not fatal, since gtest's
// fatal assertions work only in functions returning void; the caller then gets an empty list.
Values parseOk(const std::string& content) {
  Result<Values> values = parse(content);
  EXPECT_TRUE(values) << values.error().text();
  return values.value_or(Values{});
}

TEST(DotenvParse, ExpandsEarlierLines) {
  EXPECT_EQ(parseOk("A=x\nB=$A\nC=${B}y\n"), (Values{{"A", "x"}, {"B", "x"}, {"C", "xy"}}));
  // References are resolved as each line is read, so a name set further down, or on the line
  // itself, is still empty.
  EXPECT_EQ(parseOk("B=$A\nA=x\n"), (Values{{"B", ""}, {"A", "x"}}));
  EXPECT_EQ(parseOk("A=$A+1\n"), (Values{{"A", "+1"}}));
}

TEST(DotenvParse, IgnoresProcessEnvironmentWhenExpanding) {
  // Sets a real variable to show that parse doesn't see it: the reference gives nothing, leaving
  // /bin. Only a line of the content can define it.
  ASSERT_EQ(::setenv("BRINDLE_DOTENV_OUTSIDE", "/outside", 1), 0);
  Values values = parseOk("P=$BRINDLE_DOTENV_OUTSIDE/bin\n");
  ::unsetenv("BRINDLE_DOTENV_OUTSIDE");
  EXPECT_EQ(values, (Values{{"P", "/bin"}}));
  EXPECT_EQ(parseOk("BRINDLE_DOTENV_OUTSIDE=/in\nP=$BRINDLE_DOTENV_OUTSIDE/bin\n")[1].second,
            "/in/bin");
}

// References take names of capitals, digits and underscores, so $Abc is A followed by bc, while $a
// is plain text. Braces needn't match: ${A works, and a } right after a name is swallowed. An
// opening parenthesis is dropped but the closing one stays, and there is no default syntax, so
// ${A:-d} gives x:-d}. A backslash before the dollar sign keeps the reference from being expanded
// and is itself removed.
TEST(DotenvParse, ReferenceForms) {
  // One case a line reads as a table.
  // clang-format off
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$A", "x"},
      {"$A-suffix", "x-suffix"},
      {"$Abc", "xbc"},
      {"$AB", ""},
      {"$A_1", ""},
      {"$a", "$a"},
      {"$A}z", "xz"},
      {"${A", "x"},
      {"${A}${A}", "xx"},
      {"${A:-d}", "x:-d}"},
      {"$(A)", "x)"},
      {"$({A})", "x)"},
      {"$(a)", "$(a)"},
      {"\\$A", "$A"},
      {"\\${A}", "${A}"},
      {"\\\\$A", "\\$A"},
      {"a\\b$A", "a\\bx"},
      {"$", "$"},
      {"a$", "a$"},
      {"${}", "${}"},
      {"$$A", "$x"},
      {"\"$A\"", "x"},
      {"\"\\$A\"", "$A"},
      {"'$A'", "$A"},
  };
  // clang-format on
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE("value: " + value);
    // A is defined first so that the references have a value to find; V is then the second entry.
    Values values = parseOk("A=x\nV=" + value + "\n");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], (Setting{"V", expected}));
  }
}

TEST(DotenvParse, ReferencesCannotBlowUpTheValues) {
  // Each line refers a hundred times to the line before: the fourth would hold 100 MB.
  std::string content = "A=" + std::string(100, 'x') + "\n";
  for (std::string_view line : {"B=$A", "C=$B", "D=$C"}) {
    content += line.substr(0, 2);
    // Repeats the reference, "$A" for the first line. Each line is only 202 bytes long, far below
    // the line limit, so the refusal comes from the expanded size: 100 bytes, then 10,000, then
    // 1,000,000, then 100,000,000.
    for (int i = 0; i < 100; ++i) content += line.substr(2);
    content += '\n';
  }
  Result<Values> values = parse(content);
  ASSERT_FALSE(values);
  EXPECT_NE(values.error().text().find("line 4"), std::string::npos) << values.error().text();

  // Three lines fit: their references bring 1,010,000 bytes.
  content.resize(content.find("D="));
  Values fits = parseOk(content);
  ASSERT_EQ(fits.size(), 3u);
  EXPECT_EQ(fits[2].second, std::string(1000000, 'x'));
}

TEST(DotenvParse, KeepsFirstOrderAndLaterValue) {
  // A repeated name keeps its first place in the list and takes the later value. B was expanded
  // before the change and stays 1, while C sees 2.
  EXPECT_EQ(parseOk("A=1\nB=$A\nA=2\nC=$A\n"), (Values{{"A", "2"}, {"B", "1"}, {"C", "2"}}));
  EXPECT_EQ(parseOk("export A=1\nA: 2\n"), (Values{{"A", "2"}}));
}

// Writes environment files into a fresh directory and removes the variables a test names.
class DotenvLoad : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dotenv_test_XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    // Variables set by load would otherwise remain for later tests in the same process.
    for (const auto& name : names_) ::unsetenv(name.c_str());
    std::filesystem::remove_all(dir_);
  }

  std::string writeFile(const std::string& content) {
    std::string path = (dir_ / ".env").string();
    // Binary mode keeps line ends as given, and writing a std::string keeps NUL bytes. The stream
    // closes with the statement, so load reads the complete file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Marks a name for removal after the test, and removes it now.
  void use(std::initializer_list<std::string> names) {
    // Clearing at once matters because load keeps variables that already exist: one inherited from
    // the shell would hide what the file sets.
    for (const auto& name : names) {
      names_.push_back(name);
      ::unsetenv(name.c_str());
    }
  }

  std::filesystem::path dir_;
  std::vector<std::string> names_;
};

// Tells an unset variable, nullopt, from one set to an empty string, a difference
// KeepsExistingVariables relies on.
std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return value;
}

TEST_F(DotenvLoad, SetsMissingVariables) {
  use({"BRINDLE_DOTENV_A", "BRINDLE_DOTENV_B"});
  platform::Error error =
      load(writeFile("BRINDLE_DOTENV_A=1\nBRINDLE_DOTENV_B=\"$BRINDLE_DOTENV_A 2\"\n"));
  ASSERT_FALSE(error) << error.text();
  EXPECT_EQ(env("BRINDLE_DOTENV_A"), "1");
  EXPECT_EQ(env("BRINDLE_DOTENV_B"), "1 2");
}

TEST_F(DotenvLoad, KeepsExistingVariables) {
  use({"BRINDLE_DOTENV_SET", "BRINDLE_DOTENV_EMPTY", "BRINDLE_DOTENV_NEW"});
  ASSERT_EQ(::setenv("BRINDLE_DOTENV_SET", "/home/owner", 1), 0);
  // An empty variable still counts as set, so the file's 9000 must not replace it.
  ASSERT_EQ(::setenv("BRINDLE_DOTENV_EMPTY", "", 1), 0);
  platform::Error error = load(
      writeFile("BRINDLE_DOTENV_SET=/x\nBRINDLE_DOTENV_EMPTY=9000\nBRINDLE_DOTENV_NEW=9000\n"));
  ASSERT_FALSE(error) << error.text();
  EXPECT_EQ(env("BRINDLE_DOTENV_SET"), "/home/owner");
  EXPECT_EQ(env("BRINDLE_DOTENV_EMPTY"), "");
  EXPECT_EQ(env("BRINDLE_DOTENV_NEW"), "9000");
}

TEST_F(DotenvLoad, FailingLineAppliesNothing) {
  use({"BRINDLE_DOTENV_FIRST", "BRINDLE_DOTENV_THIRD"});
  // The second line has no separator. Even the good line before it must not reach the environment,
  // so nothing may be set until the whole file has been parsed.
  EXPECT_TRUE(
      load(writeFile("BRINDLE_DOTENV_FIRST=1\nBRINDLE_DOTENV_SECOND\nBRINDLE_DOTENV_THIRD=3\n")));
  EXPECT_EQ(env("BRINDLE_DOTENV_FIRST"), std::nullopt);
  EXPECT_EQ(env("BRINDLE_DOTENV_THIRD"), std::nullopt);

  EXPECT_TRUE(load(writeFile("BRINDLE_DOTENV_FIRST=1\nK=" + std::string(65536, 'v') + "\n")));
  EXPECT_EQ(env("BRINDLE_DOTENV_FIRST"), std::nullopt);
}

TEST_F(DotenvLoad, SkipsRefusedSettingsSilently) {
  use({"BRINDLE_DOTENV_NUL", "BRINDLE_DOTENV_N", "BRINDLE_DOTENV_OK"});
  // The s suffix keeps the NUL bytes; a plain literal would end at the first one. An empty name
  // and a NUL in a name or value are skipped without an error, and the settings after them still
  // apply.
  platform::Error error = load(writeFile(
      "=value\nBRINDLE_DOTENV_NUL=a\0b\nBRINDLE_DOTENV_N\0UL=1\nBRINDLE_DOTENV_OK=yes\n"s));
  ASSERT_FALSE(error) << error.text();
  EXPECT_EQ(env("BRINDLE_DOTENV_NUL"), std::nullopt);
  // A name cut off at its NUL would have set this variable.
  EXPECT_EQ(env("BRINDLE_DOTENV_N"), std::nullopt);
  EXPECT_EQ(env("BRINDLE_DOTENV_OK"), "yes");
}

TEST_F(DotenvLoad, ReportsUnreadableFile) {
  std::string missing = (dir_ / ".env").string();
  EXPECT_EQ(load(missing).text(), "open " + missing + ": no such file or directory");
  // On Linux a folder can be opened for reading and only the read fails, so the message names a
  // different step than for a missing file.
  EXPECT_EQ(load(dir_.string()).text(), "read " + dir_.string() + ": is a directory");
}

}  // namespace
