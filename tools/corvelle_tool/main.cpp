// corvelle-tool: runs one of the program's pure pieces on command-line input and prints what it
// makes of it, so that a maintainer can see the program's view of a URL (and later of manifests,
// versions and the like) without starting the window.
//
// Exit status: 0 for a result, 1 when the input is rejected, 2 for a usage error. `check` differs:
// 0 when the program would update, 1 when it would not, 2 when the check fails or on a usage error.
#include <exception>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/url.h"
#include "platform/updater/check/package_kind.h"
#include "platform/updater/check/update_check.h"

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

// Reads a release manifest the way the program reads its update endpoint's answer and says what
// the program, running VERSION on this platform, would make of it.
int runCheck(Args args) {
  if (args.size() != 3 || args[1] != "--current") {
    std::cerr << "usage: corvelle-tool check MANIFEST --current VERSION\n";
    return kExitUsage;
  }
  const auto running = parseVersion(args[2]);
  if (!running) {
    std::cerr << "corvelle-tool: the running version is not a version: " << running.error().message
              << '\n';
    return kExitUsage;
  }
  std::ifstream file{std::string(args[0]), std::ios::binary};
  if (!file) {
    std::cout << "check failed: cannot read " << args[0] << '\n';
    return kExitUsage;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::string body = text.str();

  updater::CheckFacts facts;
  facts.running = *running;
  facts.target = std::string(updater::buildTarget());
  facts.arch = std::string(updater::buildArch());
  facts.packageKind = updater::packageKindFromMarker(updater::packageKindMarker());
  const auto keys = updater::platformKeys(facts.target, facts.arch, facts.packageKind);
  std::string tried;
  for (const auto& key : keys) {
    tried += (tried.empty() ? "" : ", ") + key;
  }

  auto manifest = updater::readUpdateManifest(body);
  if (!manifest) {
    std::cout << "check failed: " << manifest.error().message << '\n';
    return kExitUsage;
  }
  const std::string announced = toString(manifest->version);
  auto decision = updater::decideUpdate(std::move(*manifest), body, facts, false);
  if (!decision) {
    std::cout << "check failed: " << decision.error().message << '\n';
    return kExitUsage;
  }
  if (!*decision) {
    std::cout << "no update: the release " << announced << " is not newer than the running "
              << toString(facts.running) << " (platform keys " << tried << ")\n";
    return kExitRejected;
  }
  const updater::PendingUpdate& update = **decision;
  std::cout << "update: " << update.currentVersion << " -> " << update.version << '\n'
            << "download: " << update.downloadUrl.href() << '\n'
            << "platform keys tried: " << tried << '\n';
  return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"url", "INPUT [BASE]", 1, 2, runUrl},
    {"check", "MANIFEST --current VERSION", 3, 3, runCheck},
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
