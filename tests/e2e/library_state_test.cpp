// The shared library keeps no writable global state: its symbol table shows no object in a
// writable section (.data, .bss, thread-local data) beyond what the C and C++ runtime put
// there. Constant tables live in .rodata, or in .data.rel.ro when they hold pointers (made
// read-only after relocation). Reads the library next to the test programs' folder with
// objdump; skipped when either is missing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path sharedLibrary() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().parent_path() / "libKVExtractor.so";
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  pclose(pipe);
  return out;
}

bool writableSection(const std::string& section) {
  if (section.rfind(".data.rel.ro", 0) == 0) return false;
  for (const char* prefix : {".data", ".bss", ".tdata", ".tbss"})
    if (section.rfind(prefix, 0) == 0) return true;
  return false;
}

// Objects of the start-up files and the C++ runtime, not of the library's code.
const std::set<std::string> kRuntimeObjects = {
    "__dso_handle", "__TMC_END__", "completed.0", "completed.1", "DW.ref.__gxx_personality_v0",
    "__data_start", "data_start",  "__bss_start", "_edata",      "_end"};

TEST(LibraryState, NoWritableGlobalsInTheSharedLibrary) {
  const auto library = sharedLibrary();
  if (library.empty() || !std::filesystem::exists(library))
    GTEST_SKIP() << "no shared library at " << library;
  const std::string table = commandOutput("objdump -t -C '" + library.string() + "' 2>/dev/null");
  if (table.find("SYMBOL TABLE") == std::string::npos) GTEST_SKIP() << "objdump not available";

  // objdump -t lines: address, flags (7 columns), section, size, name.
  std::vector<std::string> found;
  std::istringstream lines(table);
  int objects = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 26 || line[0] == ' ') continue;
    const std::string flags = line.substr(17, 7);
    if (flags.find('O') == std::string::npos) continue;  // objects only
    std::istringstream fields(line.substr(25));
    std::string section, size;
    fields >> section >> size;
    std::string name;
    std::getline(fields >> std::ws, name);
    if (name.rfind(".hidden ", 0) == 0) name.erase(0, 8);
    ++objects;
    if (!writableSection(section) || kRuntimeObjects.count(name) != 0) continue;
    // Sanitizer instrumentation adds its own writable objects.
    if (name.rfind("__asan", 0) == 0 || name.rfind("___asan", 0) == 0 ||
        name.rfind("__ubsan", 0) == 0 || name.rfind("__tsan", 0) == 0 ||
        name.rfind("__sancov", 0) == 0 || name.rfind(".L", 0) == 0)
      continue;
    found.push_back(section + " " + size + " " + name);
  }
  ASSERT_GT(objects, 0) << "no objects in the symbol table (stripped library?)";
  std::string list;
  for (const auto& f : found) list += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "writable objects in " << library << ":" << list;
}

}  // namespace
