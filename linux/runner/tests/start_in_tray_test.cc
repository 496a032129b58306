// Which command lines ask to start in the tray.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "start_in_tray.h"

namespace {

// Only an exact, case-sensitive "--hidden" counts, and only as the first argument or as the second
// right after a qualifying link; what follows it does not matter, and a bare "velmo:" is no link.
TEST(StartInTrayTest, HiddenFirstOrRightAfterAFirstLink) {
  const struct {
    std::vector<const char*> arguments;
    gboolean requested;
  } kCases[] = {
      {{"--hidden"}, TRUE},
      {{"--hidden", "velmo:x"}, TRUE},
      {{"velmo:x", "--hidden"}, TRUE},
      {{"VELMO:x", "--hidden", "more"}, TRUE},
      {{}, FALSE},
      {{"a", "--hidden"}, FALSE},
      {{"velmo:x", "a", "--hidden"}, FALSE},
      {{"velmo:", "--hidden"}, FALSE},  // not a link
      {{"--hidden=yes"}, FALSE},
      {{"--Hidden"}, FALSE},
      {{"-hidden"}, FALSE},
  };
  for (const auto& c : kCases) {
    std::vector<gchar*> argv;
    std::string trace;
    for (const char* a : c.arguments) {
      argv.push_back(const_cast<gchar*>(a));
      trace += std::string(a) + " ";
    }
    // The function reads the arguments up to this terminating null.
    argv.push_back(nullptr);
    SCOPED_TRACE(trace);
    EXPECT_EQ(start_in_tray_requested(argv.data()), c.requested);
  }
  EXPECT_FALSE(start_in_tray_requested(nullptr));
}

}  // namespace
