// Paired timing of a few commands: rounds that run each command once, in an order that
// rotates from round to round, so that a slow spell of the machine hits all commands alike.
// The first command is the empty process; every time is also taken net of it, within its
// round. Prints one line per command (median wall and net time, microseconds) and one per
// requested ratio: the least, median and greatest over rounds of the ratio of the two
// commands' wall times, then of their net times.
//
//   paired_runs ROUNDS [--ratio A/B]... -- NAME PROGRAM ARGS... [-- NAME PROGRAM ARGS...]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<char*> argv;
  std::vector<double> wall, net;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Runs the command with all three standard streams on /dev/null; returns the wall time.
double RunOnce(Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = Now();
  pid_t pid = 0;
  if (posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ) != 0) {
    std::fprintf(stderr, "paired_runs: cannot run %s\n", command.argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double elapsed = Now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return elapsed;
}

// The least, median and greatest value.
struct Spread {
  double least = 0, median = 0, greatest = 0;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  const auto [least, greatest] = std::minmax_element(values.begin(), values.end());
  return {*least, Median(values), *greatest};
}

Command* Find(std::vector<Command>& commands, const std::string& name) {
  for (Command& c : commands)
    if (c.name == name) return &c;
  std::fprintf(stderr, "paired_runs: no command named %s\n", name.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: paired_runs ROUNDS [--ratio A/B]... -- NAME PROGRAM ARGS... [-- ...]\n");
    return 1;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<std::string> ratios;
  std::vector<Command> commands;
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--ratio") == 0 && i + 1 < argc) ratios.push_back(argv[++i]);
  while (i < argc) {  // at a "--"
    Command command;
    if (++i >= argc) break;
    command.name = argv[i++];
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) command.argv.push_back(argv[i]);
    command.argv.push_back(nullptr);
    if (command.argv.size() < 2) return 1;
    commands.push_back(std::move(command));
  }
  const size_t n = commands.size();
  for (int warm = 0; warm < 3; ++warm)
    for (Command& c : commands) RunOnce(c);
  std::vector<double> times(n);
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < n; ++k) {
      const size_t index = (size_t(round) + k) % n;
      times[index] = RunOnce(commands[index]);
    }
    for (size_t k = 0; k < n; ++k) {
      commands[k].wall.push_back(times[k]);
      commands[k].net.push_back(times[k] - times[0]);
    }
  }
  for (Command& c : commands) std::printf("time\t%s\t%.0f\t%.0f\n", c.name.c_str(), Median(c.wall), Median(c.net));
  for (const std::string& ratio : ratios) {
    const size_t slash = ratio.find('/');
    Command* a = Find(commands, ratio.substr(0, slash));
    Command* b = Find(commands, ratio.substr(slash + 1));
    std::vector<double> wall, net;
    for (int r = 0; r < rounds; ++r) {
      wall.push_back(a->wall[r] / b->wall[r]);
      if (b->net[r] > 0) net.push_back(a->net[r] / b->net[r]);
    }
    const Spread w = SpreadOf(wall), n = SpreadOf(net);
    std::printf("ratio\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\n", ratio.c_str(), w.least, w.median, w.greatest,
                n.least, n.median, n.greatest);
  }
  return 0;
}
