// zu-service's database file when several processes open it at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "run.hpp"

namespace zu::test {
namespace {

// The first opener creates the schema while the others wait for it; none may
// give up with "database is locked" (a statement left open across the
// schema's exclusive transaction used to make them do so about a third of the time).
TEST(ServiceDatabase, ProcessesOpeningANewFileAtOnceAllSucceed) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zu-service-db-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  constexpr int kRounds = 6;
  constexpr int kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    const std::string db = dir / ("new" + std::to_string(round) + ".db");
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < kProcesses; ++i) {
      runs.push_back(std::async(std::launch::async, [db] {
        return RunProgram(ZU_SERVICE_BINARY, {"stats", "--db", db});
      }));
    }
    for (auto& run : runs) {
      RunResult r = run.get();
      EXPECT_EQ(r.status, 0) << "round " << round << ": " << r.err;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zu::test
