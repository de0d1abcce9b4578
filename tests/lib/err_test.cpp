// The error names of vzerr.h and the lines of messages/*.err stay in step:
// every name has exactly one line, in the fragment its section names, every
// line has a name, and the message lookup finds each number's own line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "vzerr.h"
#include "vzmess.h"

namespace {

struct Name {
  std::string name;
  int number;
  std::string fragment;  // the section the name stands in
};

// Names of vzerr.h with the fragment of their section ("// messages/X.err").
std::vector<Name> read_names() {
  std::ifstream in(std::string(VZ_SOURCE_DIR) + "/lib/vzerr.h");
  const std::regex section(R"(^// messages/([0-9A-Za-z_-]+\.err))");
  const std::regex constant(R"(^constexpr int (k\w+) = ([0-9]+);)");
  std::vector<Name> names;
  std::string fragment, line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, section)) fragment = m[1];
    else if (std::regex_search(line, m, constant))
      names.push_back({m[1], std::stoi(m[2]), fragment});
  }
  return names;
}

// Numbers at the start of every line of every fragment, by fragment.
std::map<std::string, std::vector<int>> read_lines() {
  std::map<std::string, std::vector<int>> lines;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(VZ_SOURCE_DIR) + "/messages")) {
    if (entry.path().extension() != ".err") continue;
    const std::string f = entry.path().filename().string();
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      lines[f].push_back(std::atoi(line.c_str()));
      EXPECT_GT(lines[f].back(), 0) << f << ": a line without a leading number: " << line;
    }
  }
  return lines;
}

TEST(ErrorNames, EveryNameHasOneLineInItsFragmentAndEveryLineAName) {
  const std::vector<Name> names = read_names();
  const auto lines = read_lines();
  ASSERT_FALSE(names.empty());

  std::map<int, int> lines_of;  // number -> lines in all fragments
  for (const auto& [fragment, numbers] : lines)
    for (int n : numbers) ++lines_of[n];

  std::map<int, std::string> name_of;
  for (const Name& n : names) {
    EXPECT_TRUE(name_of.emplace(n.number, n.name).second)
        << n.name << " and " << name_of[n.number] << " name the same number " << n.number;
    EXPECT_EQ(lines_of[n.number], 1) << n.name << " = " << n.number << " needs exactly one line";
    const auto in_fragment = lines.find(n.fragment);
    ASSERT_NE(in_fragment, lines.end()) << n.name << " stands in an unknown section";
    const auto& numbers = in_fragment->second;
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), n.number), numbers.end())
        << n.name << " = " << n.number << " has no line in " << n.fragment;
  }
  for (const auto& [number, count] : lines_of)
    EXPECT_TRUE(name_of.count(number)) << "message line " << number << " has no name in vzerr.h";
}

// The lookup takes the first line that contains the digits anywhere, so a
// number must not appear inside an earlier line of the joined file.
TEST(ErrorNames, LookupFindsEachNumbersOwnLine) {
  for (const Name& n : read_names()) {
    const std::string digits = std::to_string(n.number) + " ";
    EXPECT_EQ(std::string(vzmess_text(n.number)).rfind(digits, 0), 0u)
        << n.name << " = " << n.number << " finds another line: " << vzmess_text(n.number);
  }
}

}  // namespace
