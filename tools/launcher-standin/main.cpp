// A stand-in for a released launcher executable: what the release tool publishes as a launcher release
// for the self-update tests and the demo. It prints one line naming itself and its arguments, so a test
// can run the installed file and see that it is a working program.
//
//   launcher-standin [ARGS...]   prints "quillbrook launcher stand-in" and the arguments, then ends with 0
#include <cstdio>

int main(int argc, char** argv) {
  std::fputs("quillbrook launcher stand-in", stdout);
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::fputs("\n", stdout);
  return 0;
}
