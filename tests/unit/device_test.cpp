/*
 * Tests for the device identity record. LoadDevice keeps 16 bytes in a file, creating them once
 * with mode 0600 and reusing whatever is stored after that, and turns them into a 26-character
 * uuid. The rest of the record comes from fixed client values and the running system, mapped
 * through OsVersionFromRelease and OsNameFor, and serializes as an ordered JSON object.
 * CurrentDevice builds the record once per run under HOME.
 */
#include "server/device/device.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_stdin.hpp"

namespace zu::server::device {
namespace {

using zu::testing::TempDir;

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

TEST(DeviceIdentity, CreatedOnceThenReused) {
  TempDir dir;
  auto file = dir.path() / ".device";
  auto first = LoadDevice(file);
  ASSERT_TRUE(first) << first.error().Text();
  // 16 bytes are 128 bits; at 5 bits per character that needs 26 characters.
  EXPECT_EQ(first->uuid.size(), 26u);
  std::string stored = Slurp(file);
  EXPECT_EQ(stored.size(), 16u);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner may read or write the stored bytes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = LoadDevice(file);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->uuid, first->uuid);
  // A second load reads the same bytes and does not rewrite them.
  EXPECT_EQ(Slurp(file), stored);

  std::filesystem::remove(file);
  auto third = LoadDevice(file);
  ASSERT_TRUE(third);
  // With the file gone, a new random identifier is made and stored.
  EXPECT_NE(third->uuid, first->uuid);
  EXPECT_EQ(third->uuid.size(), 26u);
  EXPECT_EQ(Slurp(file).size(), 16u);
}

TEST(DeviceIdentity, StoredBytesAreUsedAsTheyAre) {
  struct Case {
    std::string contents;
    const char* uuid;
  } cases[] = {
      {std::string(16, '\0'), "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"\xff\xff\xff", "77776aaaaaaaaaaaaaaaaaaaaa"},  // shorter: zero-filled
      {std::string(16, '\0') + "surplus", "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  // Zero bytes show as 'a'. For three 0xff bytes, 24 one bits give four all-ones groups, "7777",
  // and a fifth group 11110 (value 30), shown as '6', followed by zero fill. Bytes past the
  // sixteenth are ignored.
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / ".device";
    Spit(file, c.contents);
    auto d = LoadDevice(file);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->uuid, c.uuid);
    EXPECT_EQ(Slurp(file), c.contents) << "a readable file is never rewritten";
  }
}

TEST(DeviceIdentity, IdentifierThatCanNeitherBeReadNorStoredIsAnError) {
  TempDir dir;
  for (auto path : {dir.path() / "missing-dir" / ".device", dir.path()}) {
    auto d = LoadDevice(path);
    ASSERT_FALSE(d) << path;
    // rfind at position 0 tests that the text starts with the prefix. Both a missing parent
    // directory and a path that is itself a directory fail this way.
    EXPECT_EQ(d.error().Text().rfind("Unable to store the device identifier: ", 0), 0u) << d.error().Text();
  }
}

TEST(DeviceIdentity, RecordHasEightMembersInOrder) {
  TempDir dir;
  auto d = LoadDevice(dir.path() / ".device");
  ASSERT_TRUE(d);
  auto record = d->ToJson();
  std::vector<std::string> keys;
  // Key order is read by iterating the object, so the record must keep insertion order.
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"uuid", "clientName", "clientVersion", "name", "model", "osName",
                                            "osVersion", "userAgent"}));
  EXPECT_EQ(d->clientName, "Quillon CLI");
  EXPECT_EQ(d->clientVersion, "041001");
  // Descriptor joins the client name and version with a slash.
  EXPECT_EQ(d->Descriptor(), "Quillon CLI/041001");
  EXPECT_FALSE(d->name.empty());
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(d->model, "amd64");
  EXPECT_EQ(d->osName, "Linux");
  EXPECT_EQ(d->userAgent, "Quillon CLI/041001 (linux)");
#endif
  // The recorded version is already normalized, so normalizing it again changes nothing.
  EXPECT_EQ(OsVersionFromRelease(d->osVersion), d->osVersion);
  // String gives compact JSON that starts with uuid, then clientName.
  EXPECT_EQ(d->String().find("{\"uuid\":\"" + d->uuid + "\",\"clientName\":\"Quillon CLI\","), 0u);

  Device empty_agent = *d;
  empty_agent.userAgent.clear();
  // An empty userAgent is left out of the record, leaving seven members.
  EXPECT_EQ(empty_agent.ToJson().size(), 7u);
}

TEST(DeviceIdentity, SystemTables) {
  struct {
    const char* release;
    const char* version;
  } releases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"5.15.0", "5.15.0"},
      {"4.19.112+", "4.19.112"},
      {"10.0.19045.2006", "10.0.19045.2006"},
      {"6.", "6"},
      {"6..1", "6"},
      {"", "0.0.0"},
      {"abc", "0.0.0"},
      {"v5.1", "0.0.0"},
  };
  // Dot-separated numbers are kept up to the first non-digit or empty part. "6.1.0-18-amd64" keeps
  // 6.1.0, "4.19.112+" keeps 4.19.112 and "6..1" stops at 6. Text that does not start with a digit
  // gives 0.0.0.
  for (const auto& r : releases) EXPECT_EQ(OsVersionFromRelease(r.release), r.version) << r.release;
  struct {
    const char* system;
    const char* name;
  } names[] = {{"android", "Android"}, {"darwin", "MacOSX"}, {"linux", "Linux"},
               {"windows", "Windows"}, {"freebsd", "UNIX"},  {"plan9", "UNIX"}};
  // Every system outside the four named ones maps to UNIX.
  for (const auto& n : names) EXPECT_EQ(OsNameFor(n.system), n.name) << n.system;
}

TEST(DeviceIdentity, CurrentDeviceIsBuiltOncePerRun) {
  // HOME is a temporary directory for the whole test run.
  auto first = CurrentDevice();
  ASSERT_TRUE(first) << first.error().Text();
  std::error_code ec;
  // Deleting the stored file does not change the next result, showing the first record is kept for
  // the run. The error_code overload ignores a missing file.
  std::filesystem::remove(std::filesystem::path(std::getenv("HOME")) / ".zu" / ".device", ec);
  auto again = CurrentDevice();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->uuid, first->uuid);
}

}  // namespace
}  // namespace zu::server::device
