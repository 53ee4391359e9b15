/*
 * Tests the terminal and standard-input helpers through StdinFrom, which replaces standard input
 * with given text marked as a pipe or a file; its Rest reports what has not yet been read. The
 * line reader, whitespace trimming, password and one-time code readers, the device chooser and the
 * pipe reader are checked for their results and for exactly how much input they consume. Prompts
 * and complaints are captured from standard output and standard error.
 */
#include "command/terminal_input.hpp"

#include <gtest/gtest.h>

#include "common/stdin.hpp"
#include "test_stdin.hpp"

namespace zu::command {
namespace {

using zu::testing::StdinFrom;

// ReadLine strips a "\r\n" ending as well as "\n", and StdinIsPipe tells a pipe from a regular
// file.
TEST(StdinLines, PipeIsToldFromFileAndLinesAreNotReadAhead) {
  {
    StdinFrom in("first\r\nsecond\n\nlast", StdinFrom::kPipe);
    EXPECT_TRUE(StdinIsPipe());
    EXPECT_EQ(ReadLine(0).value(), std::optional<std::string>("first"));
    // Nothing beyond the first line was taken from the pipe.
    EXPECT_EQ(StdinFrom::Rest(), "second\n\nlast");
  }
  {
    StdinFrom in("a line\n", StdinFrom::kFile);
    EXPECT_FALSE(StdinIsPipe());
  }
}

// With a limit of 4096, the 5000-character line comes back cut to 4096, yet the next read gives
// "next", so the other 904 characters were consumed and dropped. An empty line gives an empty
// string, and only the end of input gives nullopt.
TEST(StdinLines, LineEndsAndLimits) {
  StdinFrom in(std::string(5000, 'x') + "\nnext\r\n\nend\r");
  auto line = ReadLine(0, 4096);
  ASSERT_TRUE(line && *line);
  EXPECT_EQ((*line)->size(), 4096u);  // an overlong line is cut but consumed whole
  EXPECT_EQ(ReadLine(0).value(), std::optional<std::string>("next"));
  EXPECT_EQ(ReadLine(0).value(), std::optional<std::string>(""));
  EXPECT_EQ(ReadLine(0).value(), std::optional<std::string>("end\r"));  // no line break, nothing removed
  EXPECT_EQ(ReadLine(0).value(), std::nullopt);
}

TEST(StdinLines, TrimSpaceRemovesUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  abc \t\r\n", "abc"},
      {"\xc2\xa0\xe3\x80\x80tok\xe2\x80\x83", "tok"},  // NBSP, ideographic space, em space
      {"a b", "a b"},
      {" \n ", ""},
      {"", ""},
      {"x\xc3", "x\xc3"},  // a cut UTF-8 sequence is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

// trimScheme removes text only up to the first "://". englishNumeral spells out only 6 and 8 and
// writes other numbers as digits.
TEST(TerminalInput, TrimSchemeAndNumerals) {
  EXPECT_EQ(trimScheme("https://my.quillon.com"), "my.quillon.com");
  EXPECT_EQ(trimScheme("my.quillon.com"), "my.quillon.com");
  EXPECT_EQ(trimScheme("a://b://c"), "b://c");
  EXPECT_EQ(trimScheme(""), "");
  EXPECT_EQ(englishNumeral(6), "six");
  EXPECT_EQ(englishNumeral(8), "eight");
  EXPECT_EQ(englishNumeral(7), "7");
  EXPECT_EQ(englishNumeral(0), "0");
}

// With two arguments the password is the second one; with four or more it is the fourth, and a
// fifth is ignored. In every case standard input stays unread.
TEST(TerminalInput, ReadPasswordExTakesThePasswordFromTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"my", "pw from args"}, "pw from args"},
      {{"https://my.quillon.com", "a@b.c", "A3-KEY", "fourth"}, "fourth"},
      {{"https://my.quillon.com", "a@b.c", "A3-KEY", "fourth", "fifth"}, "fourth"},
  };
  for (const auto& c : cases) {
    StdinFrom in("piped\n");
    auto pw = ReadPasswordEx("a@b.c", "https://my.quillon.com", c.args);
    ASSERT_TRUE(pw) << pw.error().Text();
    EXPECT_EQ(ToString(*pw), c.want);
    EXPECT_EQ(StdinFrom::Rest(), "piped\n") << "standard input must not be read";
  }
}

// With 0, 1 or 3 arguments, the password is one line from the pipe, with its line ending removed
// but its spaces kept, and the next line is left unread.
TEST(TerminalInput, ReadPasswordExReadsThePipeOtherwise) {
  for (size_t n : {0u, 1u, 3u}) {
    StdinFrom in("  spaced pw  \r\nnext line\n");
    std::vector<std::string> args(n, "arg");
    auto pw = ReadPasswordEx("a@b.c", "https://my.quillon.com", args);
    ASSERT_TRUE(pw) << pw.error().Text();
    EXPECT_EQ(ToString(*pw), "  spaced pw  ");  // not trimmed
    EXPECT_EQ(StdinFrom::Rest(), "next line\n");
  }
}

// Only the empty first line is consumed before the hidden prompt is tried.
TEST(TerminalInput, EmptyPipedPasswordFallsBackToTheHiddenPrompt) {
  // Standard input is a pipe, not a terminal, so the hidden read fails.
  StdinFrom in("\nrest\n");
  ::testing::internal::CaptureStderr();
  auto pw = ReadPassword("a@b.c", "https://my.quillon.com");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(pw);
  EXPECT_EQ(pw.error().Text(), "Unable to read the password without echo: standard input is not a terminal");
  EXPECT_EQ(StdinFrom::Rest(), "rest\n");
}

// Empty lines, including a bare "\r\n", are skipped and the first non-empty line is returned.
// Running out of input gives an empty string, not an error. The prompt is written to standard
// error as given, so "%s" is printed literally.
TEST(TerminalInput, ReadInsecurelyFromStdinSkipsEmptyLines) {
  struct Case {
    const char* input;
    const char* want;
    const char* rest;
  } cases[] = {
      {"\n\r\n123 456\r\nnext\n", "123 456", "next\n"},
      {"only", "only", ""},
      {"\n\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    StdinFrom in(c.input);
    ::testing::internal::CaptureStderr();
    auto line = ReadInsecurelyFromStdin("Say 100%s: ");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Say 100%s: ");
    ASSERT_TRUE(line) << line.error().Text();
    EXPECT_EQ(*line, c.want);
    EXPECT_EQ(StdinFrom::Rest(), c.rest);
  }
}

// Six and eight are named in words and seven in digits. The code is the first non-empty line,
// returned with its spaces.
TEST(TerminalInput, ReadTOTPPromptNamesTheDigits) {
  struct Case {
    uint8_t digits;
    const char* prompt;
  } cases[] = {
      {6, "Enter your six-digit authentication code: "},
      {8, "Enter your eight-digit authentication code: "},
      {7, "Enter your 7-digit authentication code: "},
  };
  for (const auto& c : cases) {
    StdinFrom in("\n 12 34 \n");
    ::testing::internal::CaptureStderr();
    auto code = ReadTOTP(c.digits);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.prompt);
    ASSERT_TRUE(code);
    EXPECT_EQ(ToString(*code), " 12 34 ");
  }
}

// Only push and phone capabilities are offered, in that order for each device. DPHONE1 gives
// options 1 and 2, DSMS has only sms and gives none, and DPHONE2 gives option 3, which matches
// kSamplePrompt.
std::vector<server::DuoDevice> SampleDevices() {
  return {
      {"DPHONE1", "phone", "iPhone", "XXX-XXX-1234", {"sms", "push", "phone"}},
      {"DSMS", "phone", "Old phone", "XXX-XXX-9999", {"sms"}},
      {"DPHONE2", "phone", "Desk", "XXX-XXX-5678", {"phone", "mobile_otp"}},
  };
}

constexpr const char* kSamplePrompt =
    "Choose a Duo device to authorize your signin:\n\n"
    "1: XXX-XXX-1234 (push)\n"
    "2: XXX-XXX-1234 (phone)\n"
    "3: XXX-XXX-5678 (phone)\n";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A number out of range prints "Invalid choice." on standard output and the chooser asks again. "
// 1", "1x", an empty line and a number too large to fit all count as not numbers, while "+3" is
// accepted. Both searches step forward by one, so every occurrence in the captured error text is
// counted.
TEST(TerminalInput, DuoChoiceAsksUntilAValidOption) {
  struct Case {
    const char* input;
    std::string device, method;
    int prompts;     // times the prompt was shown
    int invalid;     // "Invalid choice." lines on standard output
    int not_number;  // "Input is not a number" lines on standard error
  } cases[] = {
      {"1\n", "DPHONE1", "push", 1, 0, 0},
      {"2\n", "DPHONE1", "phone", 1, 0, 0},
      {"+3\n", "DPHONE2", "phone", 1, 0, 0},
      {"0\n4\n-1\n3\n", "DPHONE2", "phone", 4, 3, 0},
      {"x\n 1\n1x\n\n2\n", "DPHONE1", "phone", 4, 0, 3},
      {"99999999999999999999\n1\n", "DPHONE1", "push", 2, 0, 1},
      {"a\n9\n1\n", "DPHONE1", "push", 3, 1, 1},
  };
  for (const auto& c : cases) {
    StdinFrom in(c.input);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto choice = ChooseDuoDeviceAndMethod(SampleDevices());
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(choice) << c.input << ": " << choice.error().Text();
    EXPECT_EQ(choice->DeviceID, c.device) << c.input;
    EXPECT_EQ(choice->Method, c.method) << c.input;
    EXPECT_EQ(out, Repeat("Invalid choice.\n\n", c.invalid)) << c.input;
    // The prompt is shown before every read; the number complaints come right after a read.
    size_t prompts = 0;
    for (size_t pos = 0; (pos = err.find(kSamplePrompt, pos)) != std::string::npos; pos += 1) ++prompts;
    EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << c.input << "\n" << err;
    size_t complaints = 0;
    for (size_t pos = 0;
         (pos = err.find(kSamplePrompt + std::string("Input is not a number\n"), pos)) != std::string::npos; pos += 1)
      ++complaints;
    EXPECT_EQ(complaints, static_cast<size_t>(c.not_number)) << c.input << "\n" << err;
  }
}

// Running out of input before a valid choice is an error. So is a device list with no push or
// phone option: "Push" does not match because of its case, and standard input is then not read. An
// empty list also fails.
TEST(TerminalInput, DuoChoiceFailsWhenInputEndsOrNoDeviceFits) {
  for (const char* input : {"", "x\n", "0\n7\n", "\n\n"}) {
    StdinFrom in(input);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto choice = ChooseDuoDeviceAndMethod(SampleDevices());
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(choice) << input;
    EXPECT_EQ(choice.error().Text(), "No Duo device was chosen: the input ended before a valid number was entered");
  }
  StdinFrom in("1\n");
  auto none = ChooseDuoDeviceAndMethod({{"DSMS", "phone", "Old", "XXX", {"sms", "Push", "mobile_otp"}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "Method not supported. Enroll a device with \"Push\" or \"Call\" capabilities.");
  EXPECT_EQ(StdinFrom::Rest(), "1\n");
  EXPECT_FALSE(ChooseDuoDeviceAndMethod({}));
}

// readFromPipe trims each line and joins the lines with no separator, stopping after the first
// empty line, which is consumed. A standard input that is a file rather than a pipe gives an
// error.
TEST(TerminalInput, ReadFromPipeJoinsTrimmedLinesUpToTheFirstEmptyOne) {
  struct Case {
    const char* input;
    const char* want;
    const char* rest;
  } cases[] = {
      {"   {\na\n\nb\n", "{a", "b\n"},
      {"{\n  \"title\": \"x\" \n}", "{\"title\": \"x\"}", ""},
      {"a\r\n\r\nb", "a", "b"},
      {"  \n x \n", "x", ""},  // a line of spaces is not empty, it only trims to nothing
      {"", "", ""},
  };
  for (const auto& c : cases) {
    StdinFrom in(c.input);
    auto text = readFromPipe();
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(*text, c.want);
    EXPECT_EQ(StdinFrom::Rest(), c.rest);
  }
  StdinFrom file("{}\n", StdinFrom::kFile);
  auto none = readFromPipe();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "No input found in pipe");
}

}  // namespace
}  // namespace zu::command
