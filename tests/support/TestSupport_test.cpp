#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Several threads running programs at once, as the tools' tests do: each
// call gets its own child's output, input and exit code, and none waits on
// another's child.
TEST(RunProgram, ConcurrentCallsEachGetTheirOwnChild) {
  kztest::ScratchFolder scratch;
  const std::string go = scratch.Native() + "/go";
  constexpr int kWaiters = 3, kThreads = 6, kRuns = 8;

  // Waiters started among the other calls: one that kept another call's
  // pipe open would hold that call until the waiter ends, after "go".
  std::vector<kztest::ProgramResult> waited(kWaiters);
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w)
    waiters.emplace_back([&, w] { waited[w] = kztest::RunProgram(KZ_CHILD_PATH, {"wait", go}, {}, {}, 120); });

  std::vector<std::vector<kztest::ProgramResult>> results(kThreads, std::vector<kztest::ProgramResult>(kRuns));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        results[t][i] =
            kztest::RunProgram(KZ_CHILD_PATH, {std::to_string(t * kRuns + i), "out " + tag}, {}, "in " + tag, 120);
      }
    });
  for (auto& thread : threads) thread.join();
  // Every short call came back while the waiters still wait.
  scratch.Write("go");
  for (auto& thread : waiters) thread.join();

  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRuns; ++i) {
      const std::string tag = std::to_string(t) + "-" + std::to_string(i);
      const kztest::ProgramResult& r = results[t][i];
      EXPECT_EQ(r.exit, t * kRuns + i) << tag << ": " << r.err;
      EXPECT_EQ(r.out, "out " + tag);
      EXPECT_EQ(r.err, "in " + tag);
      EXPECT_FALSE(r.timedOut) << tag;
    }
  for (const kztest::ProgramResult& r : waited) {
    EXPECT_EQ(r.exit, 0) << "a waiter ended before the other calls came back";
    EXPECT_FALSE(r.timedOut);
  }
}

}  // namespace
