// No copy of a key outlives the call that used it: each scenario runs in a
// process of its own (velmo_key_residue_probe), which calls libvelmo_core
// through its C entry points and scans its whole writable memory after
// every call. A copy found outside the caller's records fails the test and
// is named in its output; so does a scan that misses its control copies.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Outcome {
  int exit_code = -1;
  std::string output;
};

Outcome RunProbe(const char* scenario) {
  const std::string command =
      std::string("'") + VELMO_KEY_RESIDUE_PROBE + "' " + scenario + " 2>&1";
  Outcome out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.output.append(buf, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  return out;
}

// Scenarios: the identity key pair as the process's very first engine call
// (every function the engine calls is bound then, if it ever is), and a
// conversation: identities and pre-keys, set-up from a bundle and from a
// pre-key message, and turns both ways that ratchet and keep a skipped key.
class KeyResidueTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyResidueTest, NoKeyOutlivesItsCall) {
  const Outcome out = RunProbe(GetParam());
  // 1: copies outlived their call; 2: the scan missed its controls, or the
  // probe could not learn or check its keys.
  EXPECT_EQ(out.exit_code, 0) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Scenarios,
                         KeyResidueTest,
                         ::testing::Values("first-call", "conversation"),
                         [](const auto& info) {
                           return std::string(info.param) == "first-call"
                                      ? "FirstCall"
                                      : "Conversation";
                         });

}  // namespace
