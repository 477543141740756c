// corvelle-tool: runs one of the program's pure pieces on command-line input and prints what it
// makes of it, so that a maintainer can see the program's view of a URL (and later of manifests,
// versions and the like) without starting the window.
//
// Exit status: 0 for a result, 1 when the input is rejected, 2 for a usage error.
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/url.h"

namespace corvelle {
namespace {

constexpr int kExitRejected = 1;
constexpr int kExitUsage = 2;

using Args = std::span<const std::string_view>;

struct Subcommand {
  std::string_view name;
  std::string_view arguments;  // shown in the usage line
  std::size_t minArgs;
  std::size_t maxArgs;
  int (*run)(Args args);
};

// Prints the URL as a browser's URL object shows it, or "failure".
int runUrl(Args args) {
  std::optional<Result<Url>> base;
  if (args.size() == 2) {
    base.emplace(parseUrl(args[1]));
    if (!base->ok()) {
      std::cout << "failure\n";
      return kExitRejected;
    }
  }
  const auto url = parseUrl(args[0], base ? &base->value() : nullptr);
  if (!url.ok()) {
    std::cout << "failure\n";
    return kExitRejected;
  }
  nlohmann::ordered_json out;
  out["href"] = url->href();
  out["protocol"] = url->protocol();
  out["username"] = url->username();
  out["password"] = url->password();
  out["host"] = url->host();
  out["hostname"] = url->hostname();
  out["port"] = url->port();
  out["pathname"] = url->pathname();
  out["search"] = url->search();
  out["hash"] = url->hash();
  out["origin"] = url->origin();
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"url", "INPUT [BASE]", 1, 2, runUrl},
};

void printUsage(const Subcommand* only) {
  for (const Subcommand& command : kSubcommands) {
    if (only == nullptr || only == &command) {
      std::cerr << "usage: corvelle-tool " << command.name << ' ' << command.arguments << '\n';
    }
  }
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  if (args.empty()) {
    printUsage(nullptr);
    return kExitUsage;
  }
  for (const Subcommand& command : kSubcommands) {
    if (command.name != args[0]) {
      continue;
    }
    const Args rest = Args(args).subspan(1);
    if (rest.size() < command.minArgs || rest.size() > command.maxArgs) {
      printUsage(&command);
      return kExitUsage;
    }
    return command.run(rest);
  }
  std::cerr << "corvelle-tool: unknown command '" << args[0] << "'\n";
  printUsage(nullptr);
  return kExitUsage;
}

}  // namespace
}  // namespace corvelle

int main(int argc, char** argv) {
  try {
    return corvelle::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "corvelle-tool: " << e.what() << '\n';
    return 3;
  }
}
