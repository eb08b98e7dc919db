// The least a cold run has to do with the big table, as a program of its own:
// read every byte of the file. bench/ColdRun_bench times it beside KZTYPEGEN.
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::vector<char> buffer(1 << 20);
  unsigned long long total = 0;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) total += n;
  std::fclose(in);
  return total > 0 ? 0 : 1;
}
