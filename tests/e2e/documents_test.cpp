// zu get document and list documents against a running zu-service, with
// documents stored by the service's admin commands the way a client stores
// them, and with downloads the service damages on purpose.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "items_fixture.hpp"
#include "json/json.hpp"
#include "run.hpp"
#include "zu_session_fixture.hpp"

namespace zu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string RandomContent(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

class DocumentsE2ETest : public ZuSessionTest {
 protected:
  void SetUp() override {
    ZuSessionTest::SetUp();
    CreateVault(svc(), owner(), "Private", VaultOptions().Type("P"));
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    std::filesystem::path path = dir() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Stores `content` as a document in the vault; answers the item's UUID.
  std::string AddDocument(const std::string& name, const std::string& content, std::vector<std::string> flags = {},
                          const std::string& vault = "Private") {
    std::vector<std::string> args{
        "add-document", "--email", owner().email, "--vault", vault, "--file", WriteFile("in/" + name, content)};
    args.insert(args.end(), flags.begin(), flags.end());
    auto info = ParseVaultInfo(CheckedAdmin(svc(), args, owner().password + "\n" + owner().secretKey + "\n").out);
    return info.items.at(0);
  }

  // The details of an item as `get item` prints them.
  json::Value Details(const std::string& uuid) {
    RunResult r = Zu({"get", "item", uuid});
    EXPECT_EQ(r.status, 0) << r.err;
    json::Value item = Json(r);
    const json::Value* details = json::Find(item, "details");
    return details != nullptr ? *details : json::Value();
  }

  // A new document item in Private whose details are `details`; its UUID.
  std::string AddDocumentItem(const std::string& title, const json::Value& details) {
    json::Value item{{"title", title}, {"templateUuid", "006"}, {"details", details}};
    return AddItems(svc(), owner(), "Private", json::Write(json::Value::array({item}))).items.at(0);
  }

  void ExpectNothingWritten(const RunResult& r, int status, const std::string& error) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(ErrorText(r), error);
    EXPECT_EQ(r.out, "");
  }
};

TEST_F(DocumentsE2ETest, DownloadGivesBackTheSameBytes) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {{"empty.txt", ""}, {"one.bin", "\x7f"}, {"random.bin", RandomContent(10 << 20, 7)}};
  std::vector<std::string> uuids;
  for (const auto& c : cases) uuids.push_back(AddDocument(c.name, c.content));
  SignIn(owner());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (const std::string& query : {uuids[i], std::string(cases[i].name)}) {
      RunResult r = Zu({"get", "document", query});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == cases[i].content) << "got " << r.out.size() << " bytes";
      EXPECT_EQ(r.err, "") << "no progress line when standard error is not a terminal";
    }
  }
}

TEST_F(DocumentsE2ETest, SignedFilesComeThroughTheItemUnsignedOnesByIdentifier) {
  std::string signed_doc = AddDocument("signed.txt", "signed");
  std::string unsigned_doc = AddDocument("unsigned.txt", "unsigned", {"--unsigned"});
  SignIn(owner());
  EXPECT_EQ(json::Find(Details(unsigned_doc)["documentAttributes"], "signingKey"), nullptr);
  // The hash covers freshly encrypted bytes, so a quarter of them have neither
  // '+' nor '/': store again until one shows that the mapping is needed.
  std::string standard, stored_hash;
  for (int attempt = 0; attempt < 20 && stored_hash.find_first_of("+/") == std::string::npos; ++attempt) {
    standard = AddDocument("standard.txt", std::string(100, '?'), {"--standard-hash"});
    stored_hash = Details(standard)["documentAttributes"]["integrityHash"].get<std::string>();
  }
  EXPECT_THAT(stored_hash, ::testing::EndsWith("="));
  EXPECT_NE(stored_hash.find_first_of("+/"), std::string::npos) << "a hash in the standard alphabet";
  for (const auto& [uuid, content] : {std::pair{signed_doc, std::string("signed")},
                                      {unsigned_doc, std::string("unsigned")},
                                      {standard, std::string(100, '?')}}) {
    RunResult r = Zu({"get", "document", uuid});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, content);
  }

  // With the identifier-only address out of order, only the unsigned file fails.
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/file/*", "--status", "418", "--body",
                 R"({"errorCode":1,"errorMessage":"v1 used"})"});
  EXPECT_EQ(Zu({"get", "document", signed_doc}).out, "signed");
  ExpectNothingWritten(Zu({"get", "document", unsigned_doc}), 418 & 0xff, "418: v1 used");
  svc().AdminOk({"clear-faults"});
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v2/file/*", "--status", "418", "--body",
                 R"({"errorCode":1,"errorMessage":"v2 used"})"});
  EXPECT_EQ(Zu({"get", "document", unsigned_doc}).out, "unsigned");
  ExpectNothingWritten(Zu({"get", "document", signed_doc}), 418 & 0xff, "418: v2 used");
}

TEST_F(DocumentsE2ETest, DamagedOrRefusedDownloadsWriteNothing) {
  std::string uuid = AddDocument("report.pdf", RandomContent(300 << 10, 3));
  SignIn(owner());
  struct Case {
    std::vector<std::string> fault;
    int status;
    std::string error;  // empty: checked below
  };
  const Case cases[] = {
      {{"--damage", "flip-byte"}, 1, "File is incomplete or damaged: download canceled"},
      {{"--damage", "truncate"}, 1, ""},
      {{"--status", "500", "--body", R"({"errorCode":103,"errorMessage":"disk on fire"})"},
       500 & 0xff,
       "500: disk on fire"},
      {{"--status", "200", "--body", R"({"errorCode":121,"errorMessage":"slow down"})"}, 121, "121: slow down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault[1]);
    std::vector<std::string> args{"set-fault", "--method", "GET", "--path", "/api/v2/file/*", "--count", "1"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    svc().AdminOk(args);
    RunResult r = Zu({"get", "document", uuid});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_THAT(ErrorText(r), StartsWith("GET \"" + svc().Url() + "/api/v2/file/")) << "the transfer's error";
      EXPECT_EQ(r.out, "");
    } else {
      ExpectNothingWritten(r, c.status, c.error);
    }
  }
  // The fault was used up: the file itself was never damaged.
  EXPECT_EQ(Zu({"get", "document", uuid}).status, 0);
}

TEST_F(DocumentsE2ETest, ItemsThatDoNotDescribeTheirFileWriteNothing) {
  std::string good = AddDocument("key.pem", "-----BEGIN KEY-----\n");
  std::string other = AddDocument("other.txt", "other bytes");
  auto login = AddItems(svc(), owner(), "Private", R"([{"title":"Mail","category":"login"}])").items.at(0);
  SignIn(owner());
  const json::Value details = Details(good);
  const json::Value other_attrs = Details(other)["documentAttributes"];

  struct Case {
    const char* what;
    const char* member;
    json::Value value;
    std::string error;
  };
  const Case cases[] = {
      {"short nonce", "nonce", "AAECAwQFBgc", "Invalid iv in the message: 8"},
      {"padded standard nonce", "nonce", "", ""},
      {"another key", "encryptionKey", other_attrs["encryptionKey"], "cipher: message authentication failed"},
      {"another file's hash", "integrityHash", other_attrs["integrityHash"],
       "File is incomplete or damaged: download canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value changed = details;
    if (std::string(c.what) == "padded standard nonce") {
      // The same nonce written in the standard alphabet with padding still opens the file.
      std::string nonce = details["documentAttributes"]["nonce"].get<std::string>();
      for (char& ch : nonce) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
      changed["documentAttributes"]["nonce"] = nonce + "==";
      RunResult r = Zu({"get", "document", AddDocumentItem("Padded", changed)});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "-----BEGIN KEY-----\n");
      continue;
    }
    changed["documentAttributes"][c.member] = c.value;
    ExpectNothingWritten(Zu({"get", "document", AddDocumentItem(c.what, changed)}), 1, c.error);
  }
  ExpectNothingWritten(Zu({"get", "document", login}), 1, login + " is not a document");
  ExpectNothingWritten(Zu({"get", "document"}), 1, "Missing argument: <document>");
}

TEST_F(DocumentsE2ETest, ListDocuments) {
  AddItems(svc(), owner(), "Private", R"([{"title":"Mail","category":"login"}])");
  std::string kept = AddDocument("kept.txt", "kept");
  std::string binned = AddDocument("binned.txt", "binned", {"--trashed", "--title", "Binned scan"});
  CreateVault(svc(), owner(), "Logins", VaultOptions().Items(R"([{"title":"Bank","category":"login"}])"));
  CreateVault(svc(), owner(), "Other");
  std::string elsewhere = AddDocument("elsewhere.txt", "x", {}, "Other");
  SignIn(owner());

  RunResult r = Zu({"list", "documents", "--vault=Logins"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");

  auto uuids = [](const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["uuid"].get<std::string>());
    return out;
  };
  r = Zu({"list", "documents", "--vault=Private"});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Value list = Json(r);
  EXPECT_THAT(uuids(list), ::testing::ElementsAre(kept, binned)) << "the Trash is listed too";
  EXPECT_EQ(list[1]["trashed"], "Y");
  EXPECT_EQ(list[1]["overview"]["title"], "Binned scan");
  EXPECT_EQ(json::Find(list[0], "details"), nullptr);

  r = Zu({"list", "documents"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(uuids(Json(r)), ::testing::UnorderedElementsAre(kept, binned, elsewhere));
  EXPECT_EQ(ErrorText(Zu({"list", "documents", "--vault=Nowhere"})), "vault Nowhere not found");
}

TEST_F(DocumentsE2ETest, SeveralMatchesAreListed) {
  std::string a = AddDocument("scan.pdf", "first");
  CreateVault(svc(), owner(), "Work");
  std::string b = AddDocument("scan.pdf", "second", {}, "Work");
  SignIn(owner());
  RunResult r = Zu({"get", "document", "scan.pdf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("multiple items found with query \"scan.pdf\""));
  EXPECT_THAT(r.err, HasSubstr("for the document scan.pdf in vault Private, run `zu get document " + a + "`"));
  EXPECT_THAT(r.err, HasSubstr("for the document scan.pdf in vault Work, run `zu get document " + b + "`"));
  r = Zu({"get", "document", "scan.pdf", "--vault=Work"});
  EXPECT_EQ(r.out, "second");
}

TEST_F(DocumentsE2ETest, AFailedWriteIsNoSuccess) {
  std::string uuid = AddDocument("big.bin", RandomContent(1 << 20, 5));
  SignIn(owner());
  // A full disk.
  RunResult r = RunProgram(
      "/bin/sh", WithSession({"-c", "exec \"$@\" >/dev/full", "sh", ZU_BINARY, "get", "document", uuid}), env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "write to standard output: No space left on device");
  // A reader that went away: the pipe closes long before a megabyte fits in it.
  r = RunProgram("/bin/bash",
                 WithSession({"-c", "\"$@\" | exec 0<&-; echo \"status ${PIPESTATUS[0]}\"", "bash", ZU_BINARY, "get",
                              "document", uuid}),
                 env());
  EXPECT_EQ(r.out, "status 1\n");
  EXPECT_EQ(ErrorText(r), "write to standard output: Broken pipe");
}

// Runs zu with standard error on a new pseudo-terminal and standard output
// on a pipe; answers what each received.
struct TerminalRun {
  std::string out;
  std::string terminal;
  int status = -1;
};
TerminalRun RunWithTerminal(const std::vector<std::string>& args, const Env& env) {
  TerminalRun result;
  int master = -1, slave = -1;
  int out[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe2(out, O_CLOEXEC) != 0) return result;
  std::vector<std::string> store{ZU_BINARY};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (const auto& [k, v] : detail::childEnv(env)) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(slave, 2);
    execve(ZU_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);
  int fds[2] = {out[0], master};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    int n = 0;
    for (int fd : fds)
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    if (poll(p, static_cast<nfds_t>(n), 60000) <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      char buf[65536];
      ssize_t got = read(p[i].fd, buf, sizeof buf);
      bool is_out = p[i].fd == fds[0];
      if (got > 0) {
        (is_out ? result.out : result.terminal).append(buf, static_cast<size_t>(got));
      } else {
        close(p[i].fd);  // end of the pipe, or EIO once the terminal's last user is gone
        (is_out ? fds[0] : fds[1]) = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(DocumentsE2ETest, ProgressLineOnATerminalOnlyForLargeFiles) {
  const std::string large = RandomContent(9 << 20, 11);
  std::string large_doc = AddDocument("large.bin", large);
  std::string small_doc = AddDocument("small.bin", "small");
  SignIn(owner());

  TerminalRun r = RunWithTerminal(WithSession({"get", "document", large_doc}), env());
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_TRUE(r.out == large) << "the bytes are unchanged by the progress line";
  EXPECT_THAT(r.terminal, StartsWith("\rDownloading "));
  EXPECT_THAT(r.terminal, HasSubstr("9.0 MiB of 9.0 MiB (100%), "));
  EXPECT_THAT(r.terminal, ::testing::EndsWith("\r\x1b[K")) << "cleared at the end";

  r = RunWithTerminal(WithSession({"get", "document", small_doc}), env());
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(r.out, "small");
  EXPECT_EQ(r.terminal, "");
}

}  // namespace
}  // namespace zu::test

namespace zu::test {
namespace {

using CreateDocumentE2ETest = DocumentsE2ETest;

TEST_F(CreateDocumentE2ETest, RoundTrip) {
  SignIn(owner());
  struct Case {
    std::string path;
    std::string name;
    std::string content;
  };
  const Case cases[] = {{"in/a/b/empty.txt", "empty.txt", ""},
                        {"one.bin", "one.bin", "\x01"},
                        {"in/deep/random.bin", "random.bin", RandomContent(10 << 20, 9)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.path, c.content);
    RunResult r = Zu({"create", "document", (dir() / c.path).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value out = Json(r);
    EXPECT_EQ(out["overview"], nullptr) << "only the UUIDs carry information";
    EXPECT_NE(out.value("vaultUuid", ""), "");
    std::string uuid = out.value("uuid", "");
    RunResult item = Zu({"get", "item", uuid, "--include-trash"});
    ASSERT_EQ(item.status, 0) << item.err;
    json::Value full = Json(item);
    EXPECT_EQ(full["templateUuid"], "006");
    EXPECT_EQ(full["overview"]["title"], c.name) << "the file name without directories";
    const json::Value& attrs = full["details"]["documentAttributes"];
    EXPECT_EQ(attrs["fileName"], c.name);
    EXPECT_EQ(attrs["unencryptedSize"].get<uint64_t>(), c.content.size());
    EXPECT_EQ(attrs["encryptedSize"].get<uint64_t>(), c.content.size() + 16);
    EXPECT_NE(json::Find(attrs, "signingKey"), nullptr);
    RunResult back = Zu({"get", "document", uuid});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == c.content) << back.out.size() << " bytes";
  }
}

TEST_F(CreateDocumentE2ETest, TitleTagsVaultsAndRefusals) {
  CreateVault(svc(), owner(), "Work");
  CreateVault(svc(), owner(), "Dup");
  CreateVault(svc(), owner(), "Dup");
  std::string path = WriteFile("note.txt", "hello");
  SignIn(owner());

  RunResult r = Zu({"create", "document", path, "--title=My note", "--tags=a,,b", "--vault=Work"});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Value full = Json(Zu({"get", "item", Json(r).value("uuid", ""), "--include-trash"}));
  EXPECT_EQ(full["overview"]["title"], "My note");
  EXPECT_EQ(full["overview"]["tags"], json::Value::array({"a", "", "b"}));
  EXPECT_EQ(Json(Zu({"list", "documents", "--vault=Work"})).size(), 1u);

  auto error = [&](std::vector<std::string> args) { return ErrorText(Zu(args)); };
  EXPECT_EQ(error({"create", "document"}), "Missing argument: <filename>");
  EXPECT_EQ(error({"create", "document", path, "--vault=Nowhere"}), "vault \"Nowhere\" not found");
  EXPECT_EQ(error({"create", "document", path, "--vault=Dup"}),
            "2 vaults found with query Dup, specify the vault by UUID");
  EXPECT_EQ(error({"create", "document", (dir() / "missing.txt").string()}),
            "open " + (dir() / "missing.txt").string() + ": No such file or directory");
  EXPECT_EQ(error({"create", "document", dir().string()}), "read " + dir().string() + ": Is a directory");
  // A file of 4 GiB (sparse: nothing of it is on disk) is refused unread.
  std::string huge = (dir() / "huge.bin").string();
  std::filesystem::resize_file(WriteFile("huge.bin", ""), uint64_t{1} << 32);
  EXPECT_EQ(error({"create", "document", huge}),
            huge + " is too large for a document: 4294967296 bytes, where a document holds at most 4294967279");
  // The service's size limit.
  svc().AdminOk({"set-file-limit", "--bytes", "4"});
  r = Zu({"create", "document", path});
  EXPECT_EQ(r.status, 413 & 0xff);
  EXPECT_EQ(ErrorText(r), "413: The file is larger than the service accepts (at most 4 bytes).");
  EXPECT_EQ(Json(Zu({"list", "documents"})).size(), 1u) << "nothing was stored by the refusals";

  // A user without a personal vault.
  auto bob = CreateUser(svc(), owner(), "bob@example.com");
  SignIn(bob);
  EXPECT_EQ(error({"create", "document", path}), "No Personal vault found");
}

TEST_F(CreateDocumentE2ETest, ProgressLineWhileUploading) {
  std::string path = WriteFile("large.bin", RandomContent(9 << 20, 13));
  SignIn(owner());
  TerminalRun r = RunWithTerminal(WithSession({"create", "document", path}), env());
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_THAT(r.out, HasSubstr("\"uuid\":"));
  EXPECT_THAT(r.terminal, StartsWith("\rUploading "));
  EXPECT_THAT(r.terminal, ::testing::EndsWith("\r\x1b[K"));
}

}  // namespace
}  // namespace zu::test
