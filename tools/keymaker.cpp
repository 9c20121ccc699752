// korv-keymaker: writes sound key files for tests and demos.
#include <cstdio>
int main() {
  std::fprintf(stderr, "korv-keymaker: not built yet\n");
  return 2;
}
