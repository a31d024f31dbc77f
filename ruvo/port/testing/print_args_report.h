// Reads the report that the argument printer (posix/testing/print_args.cc) writes about how it was
// started: process id, session, nice value, directory, descriptors, signal dispositions,
// arguments and environment. Used by the tests of process starting here and in ruvo/sys.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Ruvo::port::testing {

// What the child program wrote about itself.
struct Report {
  int pid = 0;
  int sid = 0;
  int nice = 0;
  std::string cwd;
  std::map<int, std::string> fds;
  std::set<int> ignored;
  std::set<int> blocked;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// Waits for the whole report with a generous deadline. The child writes it aside and renames it,
// and it ends with an "end" item: a file that is there but cannot be read whole yet (a system
// may hold it a moment after the child has closed it) is read again.
inline bool ReadReport(const std::filesystem::path& file, Report& report) {
  static const std::string kEnd = std::string("end=") + '\0';
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string data;
  for (;;) {
    if (std::filesystem::exists(file)) {
      std::ifstream in(file, std::ios::binary);
      data.assign(std::istreambuf_iterator<char>(in), {});
      if (data.size() >= kEnd.size() &&
          data.compare(data.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
        break;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  size_t begin = 0;
  for (size_t end; (end = data.find('\0', begin)) != std::string::npos; begin = end + 1) {
    const std::string item = data.substr(begin, end - begin);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "pid") report.pid = std::stoi(value);
    if (key == "sid") report.sid = std::stoi(value);
    if (key == "nice") report.nice = std::stoi(value);
    if (key == "cwd") report.cwd = value;
    if (key == "fd") report.fds[std::stoi(value)] = value.substr(value.find(' ') + 1);
    if (key == "ignored") report.ignored.insert(std::stoi(value));
    if (key == "blocked") report.blocked.insert(std::stoi(value));
    if (key == "arg") report.args.push_back(value);
    if (key == "env") report.env.push_back(value);
  }
  return true;
}

}  // namespace Ruvo::port::testing
