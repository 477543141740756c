// The link-scheme handler: takes the program's own links (sign-in links) out of command lines,
// keeps the latest one, tells its subscribers about each new one, and registers the link schemes
// with the desktop.
//
// A link counts only when it is the one argument after the program path: a browser starts the
// program with exactly that, and anything else on a command line is no link.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/url.h"
#include "platform/link_scheme/registration.h"
#include "platform/shell/component.h"

namespace corvelle::link_scheme {

// The link in `arguments` (program path first): exactly one further argument that parses as a
// URL whose scheme is one of `schemes`. Anything else yields no link.
std::optional<Url> findLaunchLink(std::span<const std::string> arguments,
                                  std::span<const std::string> schemes);

// The encoded form in which a new-link notice carries its list (a JSON array of URL texts), and
// reading it back. Reading fails on anything but an array of strings that all parse as URLs.
std::string encodeLinkNotice(std::span<const Url> links);
Result<std::vector<Url>> decodeLinkNotice(std::string_view notice);

class LinkSchemeHandler : public shell::Component {
 public:
  // Receives each new-link notice in its encoded form, on the thread that found the link.
  using NoticeListener = std::function<void(std::string_view notice)>;

  // `registrar` may be null where the system offers no registration; registering then fails.
  explicit LinkSchemeHandler(std::unique_ptr<SchemeRegistrar> registrar);

  std::string_view name() const override { return "deep-link"; }
  // Takes the schemes from the configuration and the link from the process's own command line.
  Status start(const shell::AppHandle& app) override;
  // Ends the subscriptions: they hold handles to the application, which owns this handler.
  void exitNotice(const shell::AppHandle& app) override;
  std::optional<Result<nlohmann::json>> invoke(const shell::AppHandle& app, shell::Window& caller,
                                               std::string_view operation,
                                               const nlohmann::json& arguments) override;

  // Looks for a link in `arguments` (program path first); a link found replaces the stored one
  // and is announced to the subscribers. Answers whether there was one.
  bool extractLaunchLink(std::span<const std::string> arguments);

  // A copy of the stored links: empty, or the one link of the latest start.
  Result<std::vector<Url>> currentLinks() const;

  // Subscriptions last until the application exits.
  void subscribe(NoticeListener listener);

  // Registers every configured scheme in order and stops at the first failure.
  Status registerLinkSchemes();
  Status registerLinkScheme(std::string_view scheme);
  Result<bool> isLinkSchemeRegistered(std::string_view scheme);
  Status unregisterLinkScheme(std::string_view scheme);

 private:
  // The registrar for `scheme`; with `ownOnly`, only for a scheme of the program's own.
  Result<SchemeRegistrar*> registrarFor(std::string_view scheme, bool ownOnly);

  std::unique_ptr<SchemeRegistrar> registrar_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;  // guards links_ and listeners_
  std::vector<Url> links_;
  std::vector<std::shared_ptr<const NoticeListener>> listeners_;
};

}  // namespace corvelle::link_scheme
