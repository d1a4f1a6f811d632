// The S switch and the small-circle rule through the whole program: which
// full circles come out as points, for every kind of switch value, radius
// and scale, and that none of them stops the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const char* const Exchange = "kvr_temp.txt";
const char* const Backup = "kvr_temp.$$$";

std::string Describe(const std::vector<std::string>& args) {
  std::string out = "args:";
  for (const std::string& a : args) out += " [" + Visible(a) + "]";
  return out;
}

// The lines of the new exchange file, without their CR LF.
std::vector<std::string> WrittenLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  if (start != bytes.size()) lines.push_back("<unterminated> " + bytes.substr(start));
  return lines;
}

// A circle "ci x y r" comes out either as this point line ...
std::string PointAt(int x, int y) { return "pt" + R(x) + " " + R(y); }
// ... or as a circle line that begins like this, with the radius after it.
std::string CircleAt(int x, int y) { return "ci" + R(x) + " " + R(y) + " "; }
constexpr size_t CircleLength = 2 + 3 * 23 + 2;
constexpr size_t ArcLength = 2 + 7 * 23 + 6;

// What one written line should be.
struct Expect {
  enum Kind { Point, Circle, Arc, Line, Prefix } kind;
  int x = 0, y = 0;
  std::string text;  // Line: the whole line; Prefix: its beginning
};
Expect PointExpected(int x, int y) { return {Expect::Point, x, y, ""}; }
Expect CircleExpected(int x, int y) { return {Expect::Circle, x, y, ""}; }
Expect ArcExpected(int x, int y) { return {Expect::Arc, x, y, ""}; }
Expect LineExpected(const std::string& text) { return {Expect::Line, 0, 0, text}; }
Expect PrefixExpected(const std::string& text) { return {Expect::Prefix, 0, 0, text}; }

void CheckLine(const std::string& got, const Expect& want) {
  switch (want.kind) {
    case Expect::Point:
      EXPECT_EQ(got, PointAt(want.x, want.y));
      break;
    case Expect::Circle:
      EXPECT_EQ(got.substr(0, CircleAt(want.x, want.y).size()), CircleAt(want.x, want.y)) << got;
      EXPECT_EQ(got.size(), CircleLength) << got;
      break;
    case Expect::Arc:
      EXPECT_EQ(got.substr(0, CircleAt(want.x, want.y).size()), CircleAt(want.x, want.y)) << got;
      EXPECT_EQ(got.size(), ArcLength) << got;
      break;
    case Expect::Line:
      EXPECT_EQ(got, want.text);
      break;
    case Expect::Prefix:
      EXPECT_EQ(got.substr(0, want.text.size()), want.text) << got;
      break;
  }
}

// Runs the filter and expects a normal end whose output after "hd" matches
// the expectations line for line.
void ExpectRun(const std::vector<std::string>& input, const std::vector<std::string>& args,
               const std::vector<Expect>& written, const std::vector<std::string>& env = {}) {
  SCOPED_TRACE(Describe(args));
  RunOptions options;
  options.input = CrLf(input);
  options.args = args;
  options.env = env;
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0) << Visible(r.stdoutBytes);
  EXPECT_EQ(Visible(r.stdoutBytes), "");
  EXPECT_EQ(r.files.size(), 1u) << "the backup should be erased";
  const std::vector<std::string> lines = WrittenLines(r.files[Exchange]);
  ASSERT_EQ(lines.size(), written.size() + 1) << Visible(r.files[Exchange]);
  EXPECT_EQ(lines[0], "hd");
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE("written line " + std::to_string(i + 2));
    CheckLine(lines[i + 1], written[i]);
  }
}

const std::string Scale1 = [] {
  std::string line = "hs ";
  line += R(1);
  for (int i = 0; i < 15; ++i) {
    line += ' ';
    line += R(0);
  }
  return line;
}();

// Radii in hundredths around every threshold the switch cases below can
// give; circle i has its centre at (i, 0). Which of them become points
// shows the threshold in force.
struct ProbeRadius {
  const char* text;
  long hundredths;
};
const ProbeRadius Probes[] = {
    {"0.01", 1},    {"0.02", 2},   {"0.2", 20},  {"0.21", 21}, {"0.25", 25},
    {"0.26", 26},   {"0.3", 30},   {"0.31", 31}, {"0.4", 40},  {"0.41", 41},
    {"1", 100},     {"1.01", 101}, {"12345", 1234500}, {"60000", 6000000},
    {"60000.01", 6000001},
};

void ExpectThreshold(const std::vector<std::string>& args, long thresholdHundredths,
                     const std::vector<std::string>& env = {}) {
  std::vector<std::string> input = {"hs 1"};
  std::vector<Expect> written = {LineExpected(Scale1)};
  int x = 0;
  for (const ProbeRadius& p : Probes) {
    ++x;
    input.push_back("ci " + std::to_string(x) + " 0 " + p.text);
    written.push_back(p.hundredths <= thresholdHundredths ? PointExpected(x, 0) : CircleExpected(x, 0));
  }
  ExpectRun(input, args, written, env);
}

struct SwitchCase {
  std::vector<std::string> args;
  long threshold;  // in hundredths
};

TEST(SSwitch, SetsThePointThreshold) {
  const SwitchCase cases[] = {
      {{}, 40},
      {{"/S0.01"}, 1},
      {{"/S60000"}, 6000000},
      {{"/S60000.004"}, 6000000},
      {{"/S0.3"}, 30},
      {{"/S0.256"}, 26},
      {{"/S1"}, 100},
      {{"/S1e0"}, 100},
      {{"/s0.2"}, 20},
      {{"-S0.2"}, 20},
      {{"-s0.2"}, 20},
      {{"x", "/S0.2"}, 20},
      {{"/S0.2", "/S0.3"}, 30},
      {{"/S1E39", "/S0.3"}, 30},
      {{"/S0.2", "/X5"}, 20},
  };
  for (const SwitchCase& c : cases) ExpectThreshold(c.args, c.threshold);
}

TEST(SSwitch, UnusableValuesGiveTheDefaultAndTheRunGoesOn) {
  const SwitchCase cases[] = {
      {{"/S0.004"}, 40},      // rounds to 0
      {{"/S0.005"}, 40},      // half a hundredth rounds to the even 0
      {{"/S60000.01"}, 40},
      {{"/S-1"}, 40},
      {{"/S0"}, 40},
      {{"/Sabc"}, 40},
      {{"/S"}, 40},
      {{"-S"}, 40},
      {{"/S1E9"}, 40},        // its hundredfold does not fit 32 bits
      {{"/S1E39"}, 40},       // beyond the range of the stored real
      {{"/S-1E39"}, 40},
      {{"/S1E4000"}, 40},
      {{"/S1E5000"}, 40},     // not a number at all
      {{"/S0.2", "/Sabc"}, 40},
      {{"/S0.2", "/S1E39"}, 40},
      {{"/S0.2", "/S"}, 40},
      {{"/X5"}, 40},
      {{"/T0.2", "S0.2", "/", "-"}, 40},
      {{"/S\"0.2\""}, 40},    // the quotes are part of the value
      {{"\"/S0.2\""}, 40},    // not a switch
      {{"/S0,2"}, 40},
  };
  for (const SwitchCase& c : cases) ExpectThreshold(c.args, c.threshold);
}

TEST(SSwitch, ValueKeepsItsFirstTwentyCharacters) {
  // 25 digits: read whole they would be 12345 and 123456.
  ExpectThreshold({"/S0000000000000000000012345"}, 40);   // twenty zeros
  ExpectThreshold({"/S0000000000000000000123456"}, 100);  // ...0001
}

TEST(SSwitch, CommandTailIsABlankBeforeEachArgument) {
  // Blanks and tabs inside one argument separate parameters as well.
  ExpectThreshold({"/S0.2 /S0.3"}, 30);
  ExpectThreshold({"/S0.2\t-s0.3"}, 30);
  ExpectThreshold({"/S0.3\t"}, 30);
  // An empty argument still adds its blank, and blanks only separate.
  ExpectThreshold({"", "/S0.3", ""}, 30);
  // The tail is a blank before each argument, cut to 127 bytes, on every
  // platform: 1 + 120 + 1 + 6 bytes lose the last "5".
  ExpectThreshold({std::string(120, 'x'), "/S0.25"}, 20);
  ExpectThreshold({std::string(119, 'x'), "/S0.25"}, 25);
  // A switch that starts beyond byte 127 is not seen at all.
  ExpectThreshold({std::string(126, 'x'), "/S0.3"}, 40);
}

struct CircleCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> scaleLines;  // before the circle
  const char* radius;
  bool point;
};

TEST(SmallCircleRule, RoundedRatioAgainstTheThreshold) {
  const CircleCase cases[] = {
      {"0.4", {}, {"hs 1"}, "0.4", true},
      {"0.404", {}, {"hs 1"}, "0.404", true},
      {"0.396", {}, {"hs 1"}, "0.396", true},
      {"0.406", {}, {"hs 1"}, "0.406", false},
      {"0.41", {}, {"hs 1"}, "0.41", false},
      {"0.8 with scale 2", {}, {"hs 2"}, "0.8", true},
      {"0.82 with scale 2", {}, {"hs 2"}, "0.82", false},
      {"radius 0", {}, {"hs 1"}, "0", true},
      {"negative radius", {}, {"hs 1"}, "-3", true},
      {"negative scale", {}, {"hs -1"}, "3", true},
      {"scale 0", {}, {"hs 0"}, "0.1", false},
      {"scale 0, radius 0", {}, {"hs 0"}, "0", false},
      {"before any hs", {}, {}, "0.1", false},
      {"1E30 with scale 1E-30", {}, {"hs 1E-30"}, "1E30", false},
      {"-1E30 with scale 1E-30", {}, {"hs 1E-30"}, "-1E30", true},
      {"1E20: too large to round", {"/S60000"}, {"hs 1"}, "1E20", false},
      {"-1E20: too large to round", {}, {"hs 1"}, "-1E20", true},
      {"1E-30 with scale 1E30", {}, {"hs 1E30"}, "1E-30", true},
      {"scale of the current group", {}, {"hs 9 0.5", "lg1"}, "0.2", true},
      {"scale of the current group, above", {}, {"hs 9 0.5", "lg1"}, "0.25", false},
      {"current group with scale 0", {}, {"hs 1", "lgf"}, "0.1", false},
      {"0.125 with /S0.12", {"/S0.12"}, {"hs 1"}, "0.125", true},
      {"0.125 with /S0.11", {"/S0.11"}, {"hs 1"}, "0.125", false},
      {"0.375 with /S0.37", {"/S0.37"}, {"hs 1"}, "0.375", false},
      {"0.375 with /S0.38", {"/S0.38"}, {"hs 1"}, "0.375", true},
  };
  for (const CircleCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> input = c.scaleLines;
    std::vector<Expect> written;
    for (const std::string& line : c.scaleLines) written.push_back(PrefixExpected(line.substr(0, 2)));
    input.push_back(std::string("ci 1 2 ") + c.radius);
    written.push_back(c.point ? PointExpected(1, 2) : CircleExpected(1, 2));
    // The run goes on after the circle.
    input.push_back("pt 3 4");
    written.push_back(LineExpected(PointAt(3, 4)));
    ExpectRun(input, c.args, written);
  }
}

TEST(SmallCircleRule, ScalesFollowTheLatestHsAndLg) {
  ExpectRun({"ci 1 0 0.1", "hs 1 2", "ci 2 0 0.8", "lg1", "ci 3 0 0.8", "hs 0 0", "ci 4 0 0", "lg0",
             "hs 0.5", "ci 5 0 0.2", "ci 6 0 0.21"},
            {},
            {CircleExpected(1, 0), PrefixExpected("hs"), CircleExpected(2, 0), LineExpected("lg1"),
             PointExpected(3, 0), PrefixExpected("hs"), CircleExpected(4, 0), LineExpected("lg0"),
             PrefixExpected("hs"), PointExpected(5, 0), CircleExpected(6, 0)});
}

TEST(SmallCircleRule, ArcsNeverBecomePoints) {
  for (const char* s : {"/S60000", "/S0.4"}) {
    ExpectRun({"hs 1", "ci 1 0 0.1 0 90", "ci 2 0 0 ", "ci 3 0 0.1 0 90 1 1", "ci 4 0 0.1"}, {s},
              {LineExpected(Scale1), ArcExpected(1, 0), ArcExpected(2, 0), ArcExpected(3, 0),
               PointExpected(4, 0)});
  }
}

TEST(SmallCircleRule, SameOutcomesWithTheSoftwareArithmetic) {
  for (const char* env : {"87=N", "87=Y"}) {
    SCOPED_TRACE(env);
    ExpectThreshold({}, 40, {env});
    ExpectThreshold({"/S0.256"}, 26, {env});
    ExpectThreshold({"/S0.005"}, 40, {env});
    ExpectThreshold({"/S1E9"}, 40, {env});
    ExpectThreshold({"/S1E39"}, 40, {env});
    ExpectThreshold({"/S60000.004"}, 6000000, {env});
    ExpectRun({"hs 1", "ci 1 0 0.125", "ci 2 0 0.135", "ci 3 0 -1E20", "ci 4 0 1E20"}, {"/S0.13"},
              {LineExpected(Scale1), PointExpected(1, 0), CircleExpected(2, 0), PointExpected(3, 0),
               CircleExpected(4, 0)},
              {env});
  }
}

TEST(SmallCircleRule, FieldsBeyondTheStoredRangeStillStopTheRun) {
  // The S value beyond range is mended to 0.4; a field in the drawing is not.
  RunOptions options;
  options.args = {"/S1E39"};
  options.input = CrLf({"hs 1", "ci 1 2 0.3", "ci 1 2 1E39"});
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 205);
  EXPECT_TRUE(IsReportLine(r.stdoutBytes, 205)) << Visible(r.stdoutBytes);
  EXPECT_EQ(r.files[Backup], options.input);
}

}  // namespace
