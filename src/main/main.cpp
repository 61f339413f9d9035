#include <cstdio>

int main() {
  std::fputs("Error: the default mode (daemon plus web UI) is not built yet\n", stderr);
  return 1;
}
