// Helpers of the text file tests (text_file_test.cpp, text_file_read_test.cpp)
// and of the platform's, which drive the platform through the text files: a
// scratch directory with a file record, a fixed string as text, text written
// and lines read as the program's statements do.
#pragma once

#include <string>
#include <vector>

#include "runtime/runtime_test_util.h"
#include "runtime/text_file.h"

namespace kvrtest {

// One fixture class for the TextFileTest cases of every file: GoogleTest
// wants all the tests of a suite on one class.
class TextFileTest : public ScratchTest {
 protected:
  TextFile f = {};
};

template <int N>
std::string Text(const FixedString<N>& s) { return std::string(reinterpret_cast<const char*>(s.Chars), s.Length); }

inline void Write(TextFile& f, const std::string& text) {
  WriteText(f, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Every line up to the end of the input, as the line reader takes them:
// end test, then one line.
inline std::vector<std::string> ReadAllLines(TextFile& f, int maximum = 255) {
  std::vector<std::string> lines;
  TextString line;
  for (int guard = 0; guard < 50 && !AtEndOfInput(f) && PendingIOError == 0; ++guard) {
    ReadLine(f, maximum, line);
    lines.push_back(Text(line));
  }
  return lines;
}

inline std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

}  // namespace kvrtest
