// The Windows programs of a Windows build (make windows), run under Wine from
// the Linux benchmarks. Their pairs are reported, with no goal: they measure
// Wine as much as the programs.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Paired.h"

namespace kzbench {

class Wine {
 public:
  // Empty (Ready() false) when the build or Wine is not there.
  explicit Wine(const std::string& windowsBuild) {
    const std::string wine = "/usr/lib/wine/wine64";
    if (windowsBuild.empty() || access(wine.c_str(), X_OK) != 0) return;
    const std::string tool = windowsBuild + "/tool/KZTYPEGEN.exe";
    const std::string warm = windowsBuild + "/bench/warm_baseline.exe";
    const std::string cold = windowsBuild + "/bench/cold_baseline.exe";
    for (const std::string* f : {&tool, &warm, &cold})
      if (!std::filesystem::exists(*f)) return;
    wine_ = wine;
    tool_ = tool;
    warm_ = warm;
    cold_ = cold;
    setenv("WINEPREFIX", (windowsBuild + "/wine").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    // The prefix first (its first run makes it), then a server that stays
    // between the runs: otherwise each run would pay for starting Wine's
    // server, seconds, not the program's work.
    RunProcess({wine_, "cmd", "/c", "exit"});
    RunProcess({"/usr/lib/wine/wineserver", "-p"});
    if (const char* tmp = std::getenv("TMPDIR")) serverTmp_ = tmp;
  }
  // The server is found by the TMPDIR it started under; the benchmarks point
  // TMPDIR at their database folders, which are gone by now, and a
  // persistent server left behind would outlive the run.
  ~Wine() {
    if (!Ready()) return;
    if (serverTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", serverTmp_.c_str(), 1);
    RunProcess({"/usr/lib/wine/wineserver", "-k"});
  }
  Wine(const Wine&) = delete;
  Wine& operator=(const Wine&) = delete;

  bool Ready() const { return !wine_.empty(); }
  const std::string& Tool() const { return tool_; }
  const std::string& WarmBaseline() const { return warm_; }
  const std::string& ColdBaseline() const { return cold_; }

  // Runs a Windows program; arguments that are Linux paths are given in the
  // drive form Wine shows (Z:).
  int Run(const std::string& program, const std::vector<std::string>& args, long* peakKiB = nullptr) const {
    std::vector<std::string> argv = {wine_, program};
    for (const std::string& a : args) argv.push_back(a.starts_with('/') ? "Z:" + a : a);
    return RunProcess(argv, peakKiB);
  }

 private:
  std::string wine_, tool_, warm_, cold_, serverTmp_;
};

}  // namespace kzbench
