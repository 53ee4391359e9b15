// The floor for `zu --version`: a C++ hello world linked with the same shared
// libraries as zu, so loading them costs both the same.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
