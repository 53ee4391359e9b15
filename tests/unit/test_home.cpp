// Every unit test runs with HOME set to a fresh temporary directory, so no
// test reads or writes the real per-user directory. It is set before main
// runs, because the home directory is looked up only once per run.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class TemporaryHome {
 public:
  TemporaryHome() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "zu-unit-home-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
      path_ = pattern;
      setenv("HOME", path_.c_str(), 1);
    }
  }
  ~TemporaryHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

const TemporaryHome temporary_home;

}  // namespace
