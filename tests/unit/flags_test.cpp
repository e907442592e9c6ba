#include "core/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvar {
namespace {

struct Case {
  std::vector<std::string> args;
  Flag want;
};

TEST(Flags, Grammar) {
  const Case cases[] = {
      {{}, {}},
      {{"--name=service"}, {.name = "service"}},
      {{"-name=service"}, {.name = "service"}},
      {{"-name", "service"}, {.name = "service"}},
      {{"--name", "service", "--parent-pid", "4242"}, {.name = "service", .parentPid = 4242}},
      {{"--parent-pid=4242", "--name=service"}, {.name = "service", .parentPid = 4242}},
      {{"-parent-pid=-7"}, {.parentPid = -7}},
      {{"-parent-pid=+7"}, {.parentPid = 7}},
      {{"--action=open", "--action", "close"}, {.action = "close"}},  // the last one wins
      {{"-name="}, {}},                                               // an empty value is a value
      {{"-name", "-install"}, {.name = "-install"}},                  // the next argument, whatever it is
      {{"-name=a=b"}, {.name = "a=b"}},
      {{"--install"}, {.install = true}},
      {{"-install=true"}, {.install = true}},
      {{"-install=false"}, {}},
      {{"-install=1", "-install=F"}, {}},
      {{"-install", "false"}, {.install = true}},  // a bare boolean takes no next argument: "false" stops parsing
      {{"service", "--name=x"}, {}},               // parsing stops at the first non-flag
      {{"--name=a", "b", "--bogus"}, {.name = "a"}},
      {{"-", "--name=x"}, {}},
      {{"--", "--name=x"}, {}},
      {{"--name=a", "--", "--bogus"}, {.name = "a"}},
  };
  for (const Case& c : cases) {
    const FlagParse got = ParseFlags(c.args);
    const Flag* flag = std::get_if<Flag>(&got);
    ASSERT_NE(flag, nullptr) << ::testing::PrintToString(c.args) << ": "
                             << (std::holds_alternative<FlagError>(got) ? std::get<FlagError>(got).message : "help");
    EXPECT_EQ(flag->action, c.want.action) << ::testing::PrintToString(c.args);
    EXPECT_EQ(flag->name, c.want.name) << ::testing::PrintToString(c.args);
    EXPECT_EQ(flag->parentPid, c.want.parentPid) << ::testing::PrintToString(c.args);
    EXPECT_EQ(flag->install, c.want.install) << ::testing::PrintToString(c.args);
  }
}

TEST(Flags, HelpAndErrors) {
  const struct {
    std::vector<std::string> args;
    const char* error;  // nullptr: help
  } cases[] = {
      {{"-h"}, nullptr},
      {{"--help"}, nullptr},
      {{"--name=x", "-help"}, nullptr},
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-h=1"}, nullptr},
      {{"---name=x"}, "bad flag syntax: ---name=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"--parent-pid"}, "flag needs an argument: -parent-pid"},
      {{"--parent-pid=x"}, "invalid value \"x\" for flag -parent-pid: parse error"},
      {{"--parent-pid="}, "invalid value \"\" for flag -parent-pid: parse error"},
      {{"--parent-pid", "12a"}, "invalid value \"12a\" for flag -parent-pid: parse error"},
      {{"--parent-pid=+-1"}, "invalid value \"+-1\" for flag -parent-pid: parse error"},
      {{"--parent-pid=0x10"}, "invalid value \"0x10\" for flag -parent-pid: parse error"},
      {{"--parent-pid=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -parent-pid: value out of range"},
      {{"-install=yes"}, "invalid boolean value \"yes\" for -install: parse error"},
      {{"-install="}, "invalid boolean value \"\" for -install: parse error"},
  };
  for (const auto& c : cases) {
    const FlagParse got = ParseFlags(c.args);
    if (c.error == nullptr) {
      EXPECT_TRUE(std::holds_alternative<FlagHelp>(got)) << ::testing::PrintToString(c.args);
    } else {
      const FlagError* e = std::get_if<FlagError>(&got);
      ASSERT_NE(e, nullptr) << ::testing::PrintToString(c.args);
      EXPECT_EQ(e->message, c.error);
    }
  }
}

TEST(Flags, UsageListsEveryFlagWithItsDefault) {
  EXPECT_EQ(FlagUsage(),
            "Usage of tolvar:\n"
            "  -action string\n    \tAction (default \"\")\n"
            "  -install\n    \tInstall (default false)\n"
            "  -name string\n    \tName of process (default \"\")\n"
            "  -parent-pid int\n    \tParent PID (default 0)\n");
}

}  // namespace
}  // namespace tolvar
