// The baseline for the start-up benchmark: a minimal C++ program that writes one line of the
// given size, as the bridge writes its "ready" line.
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string line(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60000, 'x');
  line += '\n';
  return ::write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
