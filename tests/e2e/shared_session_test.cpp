// Several zu runs at once on one session, as parallel scripts run them.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "items_fixture.hpp"
#include "run.hpp"
#include "service_fixture.hpp"

namespace zu::test {
namespace {

class SharedSessionTest : public TempHomeTest {};

// Each run numbers its requests from its own clock, so the service sees the
// runs' requests interleaved and out of order; none may be refused for that.
TEST_F(SharedSessionTest, ParallelRunsOnOneTokenAllSucceed) {
  Service svc({"127.0.0.1:0"});
  auto owner = svc.CreateAccount();
  SeedDemo(svc, owner);
  RunResult in = RunZu({"signin", owner.url, owner.email, owner.secretKey, owner.password, "--output=raw"});
  ASSERT_EQ(in.status, 0) << in.err;
  const std::string session = "--session=" + in.out.substr(0, 43);
  constexpr int kRuns = 8;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(std::async(std::launch::async, [&] { return RunZu({"list", "items", session}); }));
    }
    for (auto& run : runs) {
      RunResult r = run.get();
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
}

}  // namespace
}  // namespace zu::test
