// Number text conversion speed: text to Real48 (as the field reader stores
// it: ReadPlainReal48, or ParseReal and ExtendedToReal48 for the other
// texts) and Real48 to its 23-character text (FormatReal48), with
// each back end, beside what a C++ programmer would otherwise call for the
// same job on the same inputs: strtold and snprintf("%.14Le").
//
// Two input sets: "Fields", short texts as a drawing's fields hold them
// (123.456, -0.5, 1000, 1.25e2, ...) mixed with random coordinates printed
// with a few decimals; and "Written", random Real48 values across the whole
// range in the program's own 23-character form. Formatting takes the Real48
// values of both sets.
//
// Every benchmark records its best time per number; at the end the ratios
// of the library call to ours are printed, all from this one run. Run with
//   number_text_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// so that a busy machine slows each candidate alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numbers/extended.h"
#include "numbers/extended_backend.h"
#include "numbers/number_text.h"
#include "numbers/real48.h"
#include "tests/support/splitmix64.h"

namespace {

const int InputCount = 4096;

using SampleRandom = kvrtest::SplitMix64;

struct InputSet {
  std::vector<std::string> Texts;
  std::vector<Real48> Values;
};

bool SelectBackEnd(bool hardware) {
#if KVR_HAVE_X87
  if (hardware) HwLoadControlSetting();
#else
  if (hardware) return false;
#endif
  UseHardwareArithmetic = hardware;
  ClearExtendedFlags();
  return true;
}

Real48 StoreText(const std::string& text) {
  uint16_t position;
  Extended v = ParseReal(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), &position);
  if (position != 0) std::abort();
  return ExtendedToReal48(v, CallSite::ReadLineRecord);
}

InputSet MakeFields() {
  static const char* const common[] = {"123.456", "-0.5", "1000", "1.25e2", "0.4", "60000", "-12.75", "3.14159",
                                       "0",       "100",  "-250.125", "7.5", "0.001", "42", "-1", "2.5e-3"};
  InputSet set;
  SampleRandom random{1};
  for (int i = 0; i < InputCount; ++i) {
    if (i % 2 == 0) {
      set.Texts.push_back(common[(i / 2) % 16]);
    } else {
      // A coordinate: up to 6 integer digits and 0 to 4 decimals.
      uint64_t r = random.Next();
      int decimals = static_cast<int>(r % 5);
      double value = static_cast<double>(r >> 20 & 0xFFFFFFF) / 268.435456 * ((r & 8) ? -1 : 1);
      char text[40];
      std::snprintf(text, sizeof text, "%.*f", decimals, value);
      set.Texts.push_back(text);
    }
  }
  for (const std::string& t : set.Texts) set.Values.push_back(StoreText(t));
  return set;
}

InputSet MakeWritten() {
  InputSet set;
  SampleRandom random{2};
  while (static_cast<int>(set.Values.size()) < InputCount) {
    uint64_t bits = random.Next();
    Real48 r;
    for (int b = 0; b < 6; ++b) r.Bytes[b] = static_cast<uint8_t>(bits >> (8 * b));
    if (r.Bytes[0] == 0) continue;
    char text[MaxRealText];
    int length = FormatReal(Real48ToExtended(r), 23, text);
    set.Values.push_back(r);
    set.Texts.emplace_back(text, static_cast<size_t>(length));
  }
  return set;
}

const InputSet& Fields() {
  static const InputSet set = MakeFields();
  return set;
}

const InputSet& Written() {
  static const InputSet set = MakeWritten();
  return set;
}

// Nanoseconds per number of every benchmark that ran, by name.
struct Timing {
  std::string Name;
  double NanosecondsPerNumber;
};
std::vector<Timing> Timings;

void Record(benchmark::State& state, const std::string& name, std::chrono::steady_clock::time_point start,
            size_t perIteration) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double numbers = static_cast<double>(state.iterations()) * static_cast<double>(perIteration);
  state.SetItemsProcessed(static_cast<int64_t>(numbers));
  // The best of all runs of a benchmark: with repetitions (and random
  // interleaving) this drops the runs that a busy machine slowed down.
  for (Timing& t : Timings) {
    if (t.Name == name) {
      if (seconds * 1e9 / numbers < t.NanosecondsPerNumber) t.NanosecondsPerNumber = seconds * 1e9 / numbers;
      return;
    }
  }
  Timings.push_back(Timing{name, seconds * 1e9 / numbers});
}

void ParseToReal48(benchmark::State& state, const InputSet* set, const std::string& name, bool hardware) {
  if (!SelectBackEnd(hardware)) {
    state.SkipWithError("this build has no x87 back end");
    return;
  }
  const std::vector<std::string>& texts = set->Texts;
  // The results are stored, as the program stores them in its records, not
  // passed through DoNotOptimize, whose stores and reloads of the six-byte
  // result stall and would be charged to the conversion. The library call's
  // results are stored alike.
  std::vector<Real48> stored(texts.size());
  std::vector<uint16_t> positions(texts.size());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Real48* out = stored.data();
    uint16_t* position = positions.data();
    for (const std::string& t : texts) {
      // As the field reader stores a number: the plain forms straight into
      // the Real48, every other text through ParseReal.
      const unsigned char* text = reinterpret_cast<const unsigned char*>(t.data());
      int length = static_cast<int>(t.size());
      if (ReadPlainReal48(text, length, out)) {
        *position = 0;
      } else {
        *out = ExtendedToReal48(ParseReal(text, length, position), CallSite::ReadLineRecord);
      }
      ++out;
      ++position;
    }
    benchmark::ClobberMemory();
  }
  Record(state, name, start, texts.size());
  benchmark::DoNotOptimize(stored.data());
  benchmark::DoNotOptimize(positions.data());
}

void Strtold(benchmark::State& state, const InputSet* set, const std::string& name) {
  const std::vector<std::string>& texts = set->Texts;
  std::vector<long double> stored(texts.size());
  std::vector<char*> ends(texts.size());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < texts.size(); ++i) stored[i] = std::strtold(texts[i].c_str(), &ends[i]);
    benchmark::ClobberMemory();
  }
  Record(state, name, start, texts.size());
  benchmark::DoNotOptimize(stored.data());
  benchmark::DoNotOptimize(ends.data());
}

void FormatToText(benchmark::State& state, const InputSet* set, const std::string& name, bool hardware) {
  if (!SelectBackEnd(hardware)) {
    state.SkipWithError("this build has no x87 back end");
    return;
  }
  const std::vector<Real48>& values = set->Values;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const Real48& r : values) {
      char text[MaxRealText];
      int length = FormatReal48(r, text);
      benchmark::DoNotOptimize(text);
      benchmark::DoNotOptimize(length);
    }
  }
  Record(state, name, start, values.size());
}

void Snprintf(benchmark::State& state, const InputSet* set, const std::string& name) {
  std::vector<long double> values;
  SelectBackEnd(false);
  for (Real48 r : set->Values) {
    // The same value: the widened Real48 read back through its exact text.
    char text[MaxRealText];
    int length = FormatReal(Real48ToExtended(r), 26, text);
    text[length] = 0;
    values.push_back(std::strtold(text, nullptr));
  }
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (long double x : values) {
      char text[40];
      int length = std::snprintf(text, sizeof text, "%.14Le", x);
      benchmark::DoNotOptimize(text);
      benchmark::DoNotOptimize(length);
    }
  }
  Record(state, name, start, values.size());
}

double NanosecondsOf(const std::string& name) {
  for (const Timing& t : Timings)
    if (t.Name == name) return t.NanosecondsPerNumber;
  return 0;
}

// Printed after the run, when every benchmark has recorded its time.
struct RatioReport {
  ~RatioReport() {
    if (Timings.empty()) return;
    std::printf("\nBest time per number, and how many times faster than the library call (same run):\n");
    static const char* const jobs[][2] = {
        {"Parse/Fields", "strtold/Fields"},
        {"Parse/Written", "strtold/Written"},
        {"Format/Fields", "snprintf/Fields"},
        {"Format/Written", "snprintf/Written"},
    };
    for (const auto& job : jobs) {
      double library = NanosecondsOf(job[1]);
      if (library == 0) continue;
      std::printf("  %-17s %7.1f ns\n", job[1], library);
      for (const char* backEnd : {"Hardware", "Software"}) {
        std::string name = std::string(job[0]) + "/" + backEnd;
        double ours = NanosecondsOf(name);
        if (ours == 0) continue;
        std::printf("  %-24s %7.1f ns  %5.2fx\n", name.c_str(), ours, library / ours);
      }
    }
  }
} Report;

void RegisterAll() {
  static const struct {
    const char* Name;
    const InputSet& (*Set)();
  } sets[] = {{"Fields", Fields}, {"Written", Written}};
  for (const auto& s : sets) {
    const InputSet* set = &s.Set();
    std::string suffix = std::string("/") + s.Name;
    for (bool hardware : {true, false}) {
      std::string name = "Parse" + suffix + (hardware ? "/Hardware" : "/Software");
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        ParseToReal48(state, set, name, hardware);
      });
    }
    std::string strtold = "strtold" + suffix;
    benchmark::RegisterBenchmark(strtold.c_str(), [=](benchmark::State& state) { Strtold(state, set, strtold); });
    for (bool hardware : {true, false}) {
      std::string name = "Format" + suffix + (hardware ? "/Hardware" : "/Software");
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        FormatToText(state, set, name, hardware);
      });
    }
    std::string snprintf = "snprintf" + suffix;
    benchmark::RegisterBenchmark(snprintf.c_str(), [=](benchmark::State& state) { Snprintf(state, set, snprintf); });
  }
}

const bool Registered = (RegisterAll(), true);

}  // namespace
