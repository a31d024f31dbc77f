// Child program for the tests of process starting: runs for the number of seconds its argument
// gives (none: ends at once), so that a test can watch a child that is still there.
#include <chrono>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc > 1) std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[1])));
  return 0;
}
