// Times a program beside its baseline in pairs: each iteration runs one, then
// the other, so that both see the same machine. The benchmark's own time is
// the program's; the counters give the medians of both and the median of the
// ratios taken pair by pair, on the clock and in processor time.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kzbench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The processor time (user and system) of the last process RunProcess ran:
// on a busy machine it varies far less than the time on the clock.
inline double& LastCpuMs() {
  static double ms = 0;
  return ms;
}

// Runs argv[0] with argv as a process and returns its exit status (-1 when it
// did not exit); peakKiB, when given, receives its peak resident size.
inline int RunProcess(const std::vector<std::string>& argv, long* peakKiB = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (peakKiB != nullptr) *peakKiB = usage.ru_maxrss;
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  LastCpuMs() = ms(usage.ru_utime) + ms(usage.ru_stime);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// program and baseline return false when they failed. prepare runs before
// each pair, outside the timing.
template <typename Prepare, typename Program, typename Baseline>
void RunPaired(benchmark::State& state, Prepare prepare, Program program, Baseline baseline) {
  std::vector<double> programMs, baselineMs, ratios, programCpu, baselineCpu, cpuRatios;
  for (auto _ : state) {
    prepare();
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = program();
    auto t1 = std::chrono::steady_clock::now();
    const double pCpu = LastCpuMs();
    const bool baseOk = baseline();
    auto t2 = std::chrono::steady_clock::now();
    const double bCpu = LastCpuMs();
    if (!ok || !baseOk) {
      state.SkipWithError(ok ? "the baseline failed" : "the program failed");
      return;
    }
    const double p = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double b = std::chrono::duration<double, std::milli>(t2 - t1).count();
    programMs.push_back(p);
    baselineMs.push_back(b);
    ratios.push_back(p / b);
    programCpu.push_back(pCpu);
    baselineCpu.push_back(bCpu);
    if (bCpu > 0) cpuRatios.push_back(pCpu / bCpu);
    state.SetIterationTime(p / 1000);
  }
  state.counters["program_ms"] = Median(programMs);
  state.counters["baseline_ms"] = Median(baselineMs);
  state.counters["ratio"] = Median(ratios);
  state.counters["program_cpu_ms"] = Median(programCpu);
  state.counters["baseline_cpu_ms"] = Median(baselineCpu);
  state.counters["cpu_ratio"] = Median(cpuRatios);
}

}  // namespace kzbench
