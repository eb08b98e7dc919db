// The least a warm run has to do, as a program of its own: stat the three
// tables, read and inflate the identification file, write the TypeID file.
// bench/Run_bench times it beside KZTYPEGEN.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string folder = argv[1];
  for (const char* table : {"/ADMINIMST.DB", "/TREEMST.DB", "/TANSUREFERMST.DB"}) {
    struct stat st {};
    stat((folder + table).c_str(), &st);
  }
  FILE* in = std::fopen((folder + "/ADMINIMST.ID").c_str(), "rb");
  if (in == nullptr) return 1;
  std::vector<unsigned char> packed;
  unsigned char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) packed.insert(packed.end(), buffer, buffer + n);
  std::fclose(in);
  if (packed.size() < 16) return 1;
  std::vector<unsigned char> text(1 << 16);
  uLongf size = static_cast<uLongf>(text.size());
  if (uncompress(text.data(), &size, packed.data() + 16, static_cast<uLong>(packed.size() - 16)) != Z_OK) return 1;
  const std::string xml(reinterpret_cast<const char*>(text.data()), size);
  const size_t at = xml.find("<TypeID>");
  if (at == std::string::npos) return 1;
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  std::fwrite(xml.data() + at + 8, 1, 32, out);
  std::fclose(out);
  return 0;
}
