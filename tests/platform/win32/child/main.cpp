// A small Windows program the backend's tests start as their child:
//   sleep SECONDS        waits, then exits with 0
//   allocate MIB         commits and touches that much memory; 0 when it could, 3 when refused
//   print-env NAME       writes the variable's value and a line feed to standard output
//   echo-stdin           copies standard input to standard output
//   exit CODE            exits with the code
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  const auto number = [&] { return argc > 2 ? std::wcstoull(argv[2], nullptr, 10) : 0ull; };
  if (mode == L"sleep") {
    ::Sleep(static_cast<DWORD>(number() * 1000));
    return 0;
  }
  if (mode == L"allocate") {
    const SIZE_T size = static_cast<SIZE_T>(number()) * 1024 * 1024;
    auto* p = static_cast<volatile char*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (p == nullptr) return 3;
    for (SIZE_T at = 0; at < size; at += 4096) p[at] = 1;
    return 0;
  }
  if (mode == L"print-env" && argc > 2) {
    wchar_t value[4096];
    const DWORD n = ::GetEnvironmentVariableW(argv[2], value, 4096);
    char utf8[16384];
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr);
    std::fwrite(utf8, 1, static_cast<std::size_t>(bytes), stdout);
    std::fputs("\n", stdout);
    return 0;
  }
  if (mode == L"echo-stdin") {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
    return 0;
  }
  if (mode == L"exit") return static_cast<int>(number());
  return 2;
}
