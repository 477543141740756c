// corvelle-tool: runs one of the program's pure pieces on command-line input and prints what it
// makes of it, so that a maintainer can see the program's view of a URL (and later of manifests,
// versions and the like) without starting the window.
//
// Exit status: 0 for a result, 1 when the input is rejected, 2 for a usage error. `check` differs:
// 0 when the program would update, 1 when it would not, 2 when the check fails or on a usage error.
//
// `verify PACKAGE SIGNATURE [--pubkey FILE] [--version V]` runs the program's own check of a
// downloaded release (requireSignedVersion off, as the program has it). SIGNATURE holds either the
// minisign signature file or its base64 text as a manifest's `signature` carries it; FILE is a
// minisign public-key file, the program's built-in release key when absent. With --version, the
// "version:" field of the trusted comment must name V, as it must name the version the update
// endpoint announces; without it the signed version is printed, not compared. Exit status 0 when
// the program would accept the package, 1 with the program's own error text when it would refuse
// it, 2 for a usage error or a file that cannot be read.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "platform/base/base64.h"
#include "platform/base/minisign.h"
#include "platform/base/url.h"
#include "platform/updater/check/package_kind.h"
#include "platform/updater/check/update_check.h"
#include "platform/updater/signature.h"
#include "tools/corvelle_tool/package_file.h"
#include "tools/corvelle_tool/tool.h"

namespace corvelle {
namespace {

constexpr int kExitRejected = 1;
constexpr int kExitUsage = 2;

using Args = std::span<const std::string_view>;

// Arguments are UTF-8 on every system (on Windows, read from the UTF-16 command line), so a path
// is opened as the Unicode name it spells, not in some code page of the system's.
std::ifstream openForReading(std::string_view path) {
  return std::ifstream(std::filesystem::path(std::u8string(path.begin(), path.end())),
                       std::ios::binary);
}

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
  std::ifstream file = openForReading(args[0]);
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

// Signature and key files are a few hundred bytes; anything far larger was named by mistake.
constexpr std::size_t kMaxSmallFile = 64 * 1024;

Result<std::string> readSmallFile(std::string_view path, std::string_view what) {
  std::ifstream file = openForReading(path);
  if (!file) {
    return makeError("cannot read the " + std::string(what) + " " + std::string(path));
  }
  std::string text(kMaxSmallFile + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) {
    return makeError("cannot read the " + std::string(what) + " " + std::string(path));
  }
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxSmallFile) {
    return makeError("the " + std::string(what) + " " + std::string(path) + " is larger than " +
                     std::to_string(kMaxSmallFile) + " bytes");
  }
  return text;
}

// A signature file begins with its untrusted comment; base64 text never holds a colon or a space,
// so the two forms cannot be mistaken for each other. The base64 form loses the line breaks a text
// file ends with, and nothing else: whatever else is wrong with it is the program's to refuse.
std::string manifestSignatureText(std::string_view fileText) {
  if (fileText.starts_with("untrusted comment:")) {
    return encodeBase64(fileText);
  }
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = fileText.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string(fileText.substr(first, fileText.find_last_not_of(kSpace) + 1 - first));
}

// The first tab-separated field of the trusted comment that begins with "version:", as the
// program reads it.
std::optional<std::string> signedVersionField(std::string_view trustedComment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    const std::size_t tab = trustedComment.find('\t');
    const std::string_view field = trustedComment.substr(0, tab);
    if (field.starts_with(kField)) {
      return std::string(field.substr(kField.size()));
    }
    if (tab == std::string_view::npos) {
      return std::nullopt;
    }
    trustedComment.remove_prefix(tab + 1);
  }
}

// The signature as the program decodes it, or nothing when it cannot: the refusal then comes from
// the program's own check, with its own words.
std::optional<MinisignSignature> peekSignature(std::string_view signatureText) {
  auto bytes = decodeBase64(signatureText);
  if (!bytes) {
    return std::nullopt;
  }
  auto signature = decodeMinisignSignature(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!signature) {
    return std::nullopt;
  }
  return std::move(*signature);
}

// Signed texts come from whoever holds the key; a terminal gets no control characters from them.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
      c = '?';
    }
  }
  return out;
}

struct VerifyArgs {
  std::string_view package;
  std::string_view signature;
  std::optional<std::string_view> pubkey;
  std::optional<std::string_view> version;
};

std::optional<VerifyArgs> parseVerifyArgs(Args args) {
  VerifyArgs parsed;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string_view>* option = nullptr;
    if (args[i] == "--pubkey") {
      option = &parsed.pubkey;
    } else if (args[i] == "--version") {
      option = &parsed.version;
    } else if (args[i].starts_with("--")) {
      std::cerr << "corvelle-tool: unknown option '" << args[i] << "'\n";
      return std::nullopt;
    } else {
      positional.push_back(args[i]);
      continue;
    }
    if (option->has_value() || i + 1 == args.size()) {
      std::cerr << "corvelle-tool: " << args[i] << " needs one value, given once\n";
      return std::nullopt;
    }
    *option = args[++i];
  }
  if (positional.size() != 2) {
    return std::nullopt;
  }
  parsed.package = positional[0];
  parsed.signature = positional[1];
  return parsed;
}

int runVerify(Args args) {
  const auto parsed = parseVerifyArgs(args);
  if (!parsed) {
    std::cerr << "usage: corvelle-tool verify PACKAGE SIGNATURE [--pubkey FILE] [--version V]\n";
    return kExitUsage;
  }
  auto signatureFile = readSmallFile(parsed->signature, "signature file");
  if (!signatureFile) {
    std::cerr << "corvelle-tool: " << signatureFile.error().message << '\n';
    return kExitUsage;
  }
  std::string keyText;
  if (parsed->pubkey) {
    auto keyFile = readSmallFile(*parsed->pubkey, "public-key file");
    if (!keyFile) {
      std::cerr << "corvelle-tool: " << keyFile.error().message << '\n';
      return kExitUsage;
    }
    keyText = encodeBase64(*keyFile);
  } else {
    keyText = assembleAppConfig(nullptr).updateSigningKey();
  }
  auto package = tool::PackageFile::open(std::string(parsed->package));
  if (!package) {
    std::cerr << "corvelle-tool: " << package.error().message << '\n';
    return kExitUsage;
  }

  const std::string signatureText = manifestSignatureText(*signatureFile);
  const auto signature = peekSignature(signatureText);
  const auto signedVersion =
      signature ? signedVersionField(signature->trustedComment) : std::nullopt;
  // Without --version the signature is compared with itself, which every version text matches:
  // the signed version is then reported, and everything else is checked as the program does.
  const std::string announced =
      parsed->version ? std::string(*parsed->version) : signedVersion.value_or("");

  const Status verified = updater::verifyUpdateSignature(
      [&](std::span<std::uint8_t> buffer) { return package->read(buffer); }, signatureText, keyText,
      announced, /*requireSignedVersion=*/false);
  if (!verified) {
    std::cout << "refused: " << printable(verified.error().message) << '\n';
    return kExitRejected;
  }
  if (!signature) {
    // The program read a signature that this tool could not: report what is certain.
    std::cout << "accepted\n";
    return 0;
  }
  std::cout << "accepted: signed with key " << minisignKeyIdText(signature->keyId)
            << (signature->algorithm == MinisignAlgorithm::kPrehashed ? " (prehashed)"
                                                                      : " (legacy)")
            << '\n';
  if (!signedVersion) {
    std::cout << "signed version: none (the trusted comment names no version)\n";
  } else if (parsed->version) {
    std::cout << "signed version: " << printable(*signedVersion) << " (matches "
              << printable(*parsed->version) << ")\n";
  } else {
    std::cout << "signed version: " << printable(*signedVersion) << " (not compared)\n";
  }
  std::cout << "trusted comment: " << printable(signature->trustedComment) << '\n';
  return 0;
}

constexpr Subcommand kSubcommands[] = {
    {"url", "INPUT [BASE]", 1, 2, runUrl},
    {"check", "MANIFEST --current VERSION", 3, 3, runCheck},
    {"verify", "PACKAGE SIGNATURE [--pubkey FILE] [--version V]", 2, 6, runVerify},
};

void printUsage(const Subcommand* only) {
  for (const Subcommand& command : kSubcommands) {
    if (only == nullptr || only == &command) {
      std::cerr << "usage: corvelle-tool " << command.name << ' ' << command.arguments << '\n';
    }
  }
}

int run(const std::vector<std::string>& arguments) {
  const std::vector<std::string_view> args(
      arguments.begin() + std::min<std::size_t>(arguments.size(), 1), arguments.end());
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

int tool::runTool(const std::vector<std::string>& arguments) {
  try {
    return corvelle::run(arguments);
  } catch (const std::exception& e) {
    std::cerr << "corvelle-tool: " << e.what() << '\n';
    return 3;
  }
}

}  // namespace corvelle
