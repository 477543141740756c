/*
 * Picks the program's own link out of a command line, stores and announces it, and passes
 * registration requests on to the registrar. Starting comes first, because it loads the schemes
 * against which command lines and registrations are checked. A link that is found replaces the
 * stored list under the mutex, and the listeners are called once the mutex is free again. The
 * operations offered by name with JSON arguments go through the same public methods as direct
 * calls.
 */
#include "platform/link_scheme/link_handler.h"

#include <algorithm>

#include "platform/base/strict_json.h"
#include "platform/shell/app.h"

namespace corvelle::link_scheme {
namespace {

// A notice carries one link in practice; the bounds only keep a forged one from costing much.
constexpr std::size_t kMaxNoticeLinks = 64;
constexpr std::size_t kMaxNoticeDepth = 2;

bool contains(std::span<const std::string> schemes, std::string_view scheme) {
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

}  // namespace

std::optional<Url> findLaunchLink(std::span<const std::string> arguments,
                                  std::span<const std::string> schemes) {
  if (arguments.size() != 2) {
    return std::nullopt;
  }
  auto link = parseUrl(arguments[1]);
  // The comparison is exact, case included, so a configured scheme has to be spelled the way the
  // parser returns it.
  if (!link || !contains(schemes, link->scheme())) {
    return std::nullopt;
  }
  return std::move(*link);
}

std::string encodeLinkNotice(std::span<const Url> links) {
  nlohmann::json list = nlohmann::json::array();
  for (const Url& link : links) {
    list.push_back(link.href());
  }
  return list.dump();
}

Result<std::vector<Url>> decodeLinkNotice(std::string_view notice) {
  StrictJsonOptions options;
  options.maxDepth = kMaxNoticeDepth;
  auto value = parseStrictJson(notice, options);
  if (!value) {
    return value.error();
  }
  // 64 links pass and 65 are refused; an empty array passes and gives an empty list.
  if (!value->is_array() || value->size() > kMaxNoticeLinks) {
    return makeError("a link notice is a short list of addresses");
  }
  std::vector<Url> links;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      return makeError("a link notice holds addresses as text");
    }
    auto link = parseUrl(item.get_ref<const std::string&>());
    if (!link) {
      return link.error();
    }
    links.push_back(std::move(*link));
  }
  return links;
}

LinkSchemeHandler::LinkSchemeHandler(std::unique_ptr<SchemeRegistrar> registrar)
    : registrar_(std::move(registrar)) {}

Status LinkSchemeHandler::start(const shell::AppHandle& app) {
  // This must come before the command line is searched, since the search accepts only links of
  // these schemes.
  schemes_ = app.config().linkSchemes();
  // Nobody has subscribed yet: the set-up step reads the stored link instead.
  extractLaunchLink(app.arguments());
  return Status::success();
}

void LinkSchemeHandler::exitNotice(const shell::AppHandle&) {
  // Declared outside the locked block so that the listeners are destroyed after the mutex is
  // released. Destroying one also releases whatever it captured, and code run by that could
  // otherwise come back for the same mutex.
  std::vector<std::shared_ptr<const NoticeListener>> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(listeners_);
  }
}

bool LinkSchemeHandler::extractLaunchLink(std::span<const std::string> arguments) {
  auto link = findLaunchLink(arguments, schemes_);
  if (!link) {
    return false;
  }
  std::vector<Url> links{std::move(*link)};
  // Encoded before the lock, because the list is moved into links_ below and is not to be read
  // afterwards.
  const std::string notice = encodeLinkNotice(links);
  std::vector<std::shared_ptr<const NoticeListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    links_ = std::move(links);
    // Copies the shared pointers, not the functions. Each listener thus stays alive through the
    // loop below even if exitNotice empties the list meanwhile, and one that subscribes during the
    // loop does not get this notice.
    listeners = listeners_;
  }
  // Outside the lock: a listener may read the stored links.
  for (const auto& listener : listeners) {
    (*listener)(notice);
  }
  return true;
}

Result<std::vector<Url>> LinkSchemeHandler::currentLinks() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller's list does not change when a new link
  // arrives.
  return links_;
}

void LinkSchemeHandler::subscribe(NoticeListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::make_shared<const NoticeListener>(std::move(listener)));
}

Status LinkSchemeHandler::registerLinkSchemes() {
  // Schemes registered before a failure stay registered; nothing is rolled back.
  for (const std::string& scheme : schemes_) {
    if (Status status = registerLinkScheme(scheme); !status) {
      return status;
    }
  }
  return Status::success();
}

// Only the program's own schemes may be registered or removed: a registration for anything else
// would take over links that belong to other programs (web addresses, mail).
Result<SchemeRegistrar*> LinkSchemeHandler::registrarFor(std::string_view scheme, bool ownOnly) {
  // This test comes first, so a foreign scheme gets the same refusal whether or not the system has
  // a registrar.
  if (ownOnly && !contains(schemes_, scheme)) {
    return makeError("\"" + std::string(scheme) + "\" is not one of the program's link schemes");
  }
  if (!registrar_) {
    return makeError("link schemes cannot be registered on this system");
  }
  // The pointer is borrowed: registrar_ keeps the ownership, and callers use it only for the call
  // at hand.
  return registrar_.get();
}

Status LinkSchemeHandler::registerLinkScheme(std::string_view scheme) {
  auto registrar = registrarFor(scheme, true);
  return registrar ? (*registrar)->registerScheme(scheme) : Status(registrar.error());
}

Result<bool> LinkSchemeHandler::isLinkSchemeRegistered(std::string_view scheme) {
  // Asking changes nothing on the system, so any scheme may be asked about, not only the program's
  // own.
  auto registrar = registrarFor(scheme, false);
  return registrar ? (*registrar)->isRegistered(scheme) : Result<bool>(registrar.error());
}

Status LinkSchemeHandler::unregisterLinkScheme(std::string_view scheme) {
  auto registrar = registrarFor(scheme, true);
  return registrar ? (*registrar)->unregisterScheme(scheme) : Status(registrar.error());
}

std::optional<Result<nlohmann::json>> LinkSchemeHandler::invoke(const shell::AppHandle&,
                                                                shell::Window&,
                                                                std::string_view operation,
                                                                const nlohmann::json& arguments) {
  // The answer has three forms: no value for an operation this handler does not know, a Result
  // with an error for one that failed, and a Result with JSON for one that worked.
  if (operation == "get_current") {
    auto links = currentLinks();
    if (!links) {
      return Result<nlohmann::json>(links.error());
    }
    // Without a stored link the answer is null, not an empty array, so a caller has to expect both
    // null and a list.
    if (links->empty()) {
      return Result<nlohmann::json>(nlohmann::json(nullptr));
    }
    nlohmann::json list = nlohmann::json::array();
    for (const Url& link : *links) {
      list.push_back(link.href());
    }
    return Result<nlohmann::json>(std::move(list));
  }
  if (operation != "register" && operation != "unregister" && operation != "is_registered") {
    return std::nullopt;
  }
  const auto found = arguments.is_object() ? arguments.find("protocol") : arguments.end();
  // The tests run from left to right: `found` is followed only once it is known not to be the end.
  if (!arguments.is_object() || found == arguments.end() || !found->is_string()) {
    return Result<nlohmann::json>(makeError("the argument \"protocol\" must be text"));
  }
  const std::string& scheme = found->get_ref<const std::string&>();
  if (operation == "is_registered") {
    auto registered = isLinkSchemeRegistered(scheme);
    if (!registered) {
      return Result<nlohmann::json>(registered.error());
    }
    return Result<nlohmann::json>(nlohmann::json(*registered));
  }
  // Only "register" and "unregister" can reach this point; everything else has returned above.
  Status status =
      operation == "register" ? registerLinkScheme(scheme) : unregisterLinkScheme(scheme);
  if (!status) {
    return Result<nlohmann::json>(status.error());
  }
  // Neither operation has a value to give, so null stands for success.
  return Result<nlohmann::json>(nlohmann::json(nullptr));
}

}  // namespace corvelle::link_scheme
