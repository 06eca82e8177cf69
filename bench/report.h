// One way every benchmark reports its measures: after its own output, one line a
// measure,
//   RESULT name ratio=R goal=<=G fit=F met=yes|no
// where the goal's sign says what the ratio is: "<=" our time over the reference's
// time (lower is better), ">=" our rate over the reference's rate (higher is
// better). fit is the fitted growth where the measure has one ("-" where not).
// build.sh collects the lines whose goal is not met.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/base/runerror.h"

namespace tvx::bench {

enum class Goal { AtMost, AtLeast };

struct Measure {
  std::string name;
  double ratio = 0;
  Goal goal = Goal::AtMost;
  double limit = 0;
  std::string fit = "-";
  bool fitMet = true;
};

inline std::vector<Measure>& Measures() {
  static std::vector<Measure> all;
  return all;
}

// Records one measure, to be printed by PrintResults.
inline void Result(std::string name, double ratio, Goal goal, double limit, std::string fit = "-",
                   bool fitMet = true) {
  Measures().push_back({std::move(name), ratio, goal, limit, std::move(fit), fitMet});
}

// A fitted growth exponent "about 1" (linear): up to this.
inline constexpr double kAboutLinear = 1.25;

// A growth exponent as the fit of a measure.
inline std::string Exponent(double e) {
  char text[32];
  std::snprintf(text, sizeof text, "N^%.2f", e);
  return text;
}

inline bool Met(const Measure& m) {
  const bool ratioMet = m.ratio > 0 && (m.goal == Goal::AtMost ? m.ratio <= m.limit : m.ratio >= m.limit);
  return ratioMet && m.fitMet;
}

// Prints the RESULT lines of every measure recorded, in order.
inline void PrintResults() {
  std::fflush(stdout);
  for (const Measure& m : Measures())
    std::printf("RESULT %s ratio=%.3g goal=%s%g fit=%s met=%s\n", m.name.c_str(), m.ratio,
                m.goal == Goal::AtMost ? "<=" : ">=", m.limit, m.fit.c_str(), Met(m) ? "yes" : "no");
  std::fflush(stdout);
}

// The main of a benchmark timed by hand: runs `run`, then prints the RESULT lines;
// a run-time error is reported and ends the program with 1.
template <class Run>
int RunPlain(Run run) {
  try {
    const int rc = run();
    PrintResults();
    return rc;
  } catch (const RunError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// A goal on a counter of the benchmarks run through the benchmark library: the
// counter's value at the family's last (largest) size against `limit`, and, with
// `maxFit` set, the family's fitted complexity no worse than it. `family` (a
// prefix of the family's name, empty for all) limits the goal to those families.
struct CounterGoal {
  CounterGoal(std::string counterName, Goal kind, double value, benchmark::BigO fitAtMost = benchmark::oNone,
              std::string familyPrefix = "")
      : counter(std::move(counterName)),
        goal(kind),
        limit(value),
        maxFit(fitAtMost),
        family(std::move(familyPrefix)) {}
  std::string counter;
  Goal goal = Goal::AtMost;
  double limit = 0;
  benchmark::BigO maxFit = benchmark::oNone;
  std::string family;
};

inline int BigORank(benchmark::BigO o) {
  switch (o) {
    case benchmark::o1: return 0;
    case benchmark::oLogN: return 1;
    case benchmark::oN: return 2;
    case benchmark::oNLogN: return 3;
    case benchmark::oNSquared: return 4;
    case benchmark::oNCubed: return 5;
    default: return 6;
  }
}

inline const char* BigOText(benchmark::BigO o) {
  switch (o) {
    case benchmark::o1: return "1";
    case benchmark::oLogN: return "lgN";
    case benchmark::oN: return "N";
    case benchmark::oNLogN: return "NlgN";
    case benchmark::oNSquared: return "N^2";
    case benchmark::oNCubed: return "N^3";
    default: return "?";
  }
}

// The console output as usual, and beside it the counters and fits the goals need.
// A family's counters are those of its largest size (by complexity N; the last to
// run where the family sets none), and of the mean over that size's repetitions
// where it has several.
class ResultReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> last;  // family -> counter -> value
  std::map<std::string, benchmark::BigO> fit;                 // family -> fitted complexity
  std::vector<std::string> order;                             // families as they ran

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& r : reports) {
      const std::string& family = r.run_name.function_name;
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate) {
        // The library reports a size's aggregates right after its repetitions.
        if (r.report_big_o) fit[family] = r.complexity;
        else if (r.aggregate_name == "mean" && taken_[family]) Take(family, r);
        continue;
      }
      if (!last.count(family)) order.push_back(family);
      const auto n = largestN_.find(family);
      taken_[family] = n == largestN_.end() || r.complexity_n >= n->second;
      if (!taken_[family]) continue;
      largestN_[family] = r.complexity_n;
      Take(family, r);
    }
  }

 private:
  std::map<std::string, std::int64_t> largestN_;  // family -> N of the counters kept
  std::map<std::string, bool> taken_;             // family -> its last size's counters kept

  void Take(const std::string& family, const Run& r) {
    auto& counters = last[family];
    counters.clear();
    for (const auto& [name, counter] : r.counters) counters[name] = counter.value;
  }
};

// In which order the benchmark library runs the sizes of a program's benchmarks.
// Interleaved: the repetitions of all sizes in a random order, so that a slow
// spell of a shared machine falls on several sizes, not on the fit of one.
enum class RunOrder { Sequential, Interleaved };

// Sets the fit of the measure recorded as `name` (for a program that fits the
// growth of its own times).
inline void SetFit(const std::string& name, std::string fit, bool met) {
  for (Measure& m : Measures())
    if (m.name == name) {
      m.fit = std::move(fit);
      m.fitMet = met;
    }
}

// The body of a benchmark program's main: runs the benchmarks, then records and
// prints a measure for every goal and family that has the counter. `amend`, where
// given, runs between the two (to set fits with SetFit).
inline int RunBenchmarks(int argc, char** argv, const std::vector<CounterGoal>& goals,
                         RunOrder runOrder = RunOrder::Sequential, const std::function<void()>& amend = {}) {
  // The order goes first, so that a flag given on the command line still wins.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (runOrder == RunOrder::Interleaved && argc > 0) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  ResultReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const std::string& family : reporter.order) {
    const auto& counters = reporter.last[family];
    for (const CounterGoal& g : goals) {
      if (family.rfind(g.family, 0) != 0) continue;
      const auto c = counters.find(g.counter);
      if (c == counters.end()) continue;
      std::string fitText = "-";
      bool fitMet = true;
      if (g.maxFit != benchmark::oNone) {
        const auto f = reporter.fit.find(family);
        fitText = f == reporter.fit.end() ? "?" : BigOText(f->second);
        fitMet = f != reporter.fit.end() && BigORank(f->second) <= BigORank(g.maxFit);
      }
      Result(g.counter == "ratio" ? family : family + "." + g.counter, c->second, g.goal, g.limit, fitText,
             fitMet);
    }
  }
  if (amend) amend();
  PrintResults();
  return 0;
}

}  // namespace tvx::bench
