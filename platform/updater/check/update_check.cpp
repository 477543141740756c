#include "platform/updater/check/update_check.h"

#include <nlohmann/json.hpp>

namespace corvelle::updater {

std::string updaterUserAgent(std::string_view version) {
  return "corvelle-updater/" + std::string(version);
}

http::ClientSettings updateClientSettings(const UpdaterSettings& settings,
                                          const CheckFacts& facts) {
  http::ClientSettings client;
  client.userAgent = facts.userAgent;
  client.acceptInvalidCerts = settings.dangerousAcceptInvalidCerts;
  client.acceptInvalidHostnames = settings.dangerousAcceptInvalidHostnames;
  client.allowInsecureTransport = settings.dangerousInsecureTransportProtocol;
  client.extraCaPem = facts.extraCaPem;
  return client;
}

Result<std::optional<PendingUpdate>> decideUpdate(UpdateManifest manifest, std::string rawManifest,
                                                  const CheckFacts& facts, bool allowDowngrades) {
  using NoUpdate = std::optional<PendingUpdate>;
  const bool newer = isUpdate(manifest.version, facts.running, allowDowngrades);
  // The download is looked up first: a manifest without this platform is an error even when it
  // announces nothing newer.
  const auto keys = platformKeys(facts.target, facts.arch, facts.packageKind);
  auto download = findDownload(manifest, keys);
  if (!download) {
    return download.error();
  }
  if (!newer) {
    return NoUpdate();
  }
  // The alias names the optional type, so in spite of its name this value holds an update.
  return NoUpdate(PendingUpdate{
      .version = toString(manifest.version),
      .currentVersion = toString(facts.running),
      .date = manifest.pubDate,
      .notes = manifest.notes,
      .downloadUrl = std::move(download->url),
      .signature = std::move(download->signature),
      .target = facts.target,
      .rawManifest = std::move(rawManifest),
  });
}

Result<std::optional<PendingUpdate>> checkForUpdate(const UpdaterSettings& settings,
                                                    const CheckFacts& facts,
                                                    const http::ClientFactory& makeClient) {
  using NoUpdate = std::optional<PendingUpdate>;
  const http::Headers headers{{"Accept", "application/json"}};
  const std::string runningText = toString(facts.running);
  // Without a recognised package kind the URL gets "unknown", whereas platformKeys leaves the kind
  // out of its keys.
  const UrlVariables variables{runningText, facts.target, facts.arch,
                               facts.packageKind.value_or("unknown")};

  // The latest failure that let the loop go on. A status such as 404 neither sets nor clears it:
  // if the first endpoint cannot be reached and the second answers 500, the caller gets the first
  // one's error.
  std::optional<Error> remembered;
  std::optional<UpdateManifest> manifest;
  std::string rawManifest;
  for (const Url& endpoint : settings.endpoints) {
    auto url = requestUrl(endpoint, variables);
    if (!url) {
      return url.error();
    }
    http::ClientSettings clientSettings = updateClientSettings(settings, facts);
    clientSettings.maxBodyBytes = kMaxManifestBytes;
    auto client = makeClient(clientSettings);
    if (!client) {
      return client.error();
    }
    auto response = (*client)->get(
        *url, headers, [](int status) { return status != 204 && status >= 200 && status <= 299; });
    if (!response) {
      remembered = response.error();
      continue;
    }
    // Ends the whole check: later endpoints are not asked and a remembered error is dropped.
    if (response->status == 204) {
      return NoUpdate();
    }
    if (response->status < 200 || response->status > 299) {
      continue;
    }
    // Unlike a failed request, a body that holds an error does not pass the turn on.
    if (!response->body) {
      return response->body.error();
    }
    // Not JSON at all ends the check; JSON of the wrong shape (a key given twice included) only
    // this endpoint's turn.
    if (!nlohmann::json::accept(*response->body)) {
      return makeError("the updater response is not JSON");
    }
    auto read = readUpdateManifest(*response->body);
    if (!read) {
      remembered = read.error();
      continue;
    }
    // Without this, an earlier endpoint's failure would be returned below in spite of the good
    // manifest.
    remembered.reset();
    manifest = std::move(*read);
    rawManifest = std::move(*response->body);
    break;
  }
  if (remembered) {
    return *remembered;
  }
  // Reached without a manifest when the endpoint list is empty or no endpoint answered with a
  // status in 200-299.
  if (!manifest) {
    return makeError(std::string(kNoValidReleaseError));
  }

  return decideUpdate(std::move(*manifest), std::move(rawManifest), facts,
                      settings.allowDowngrades);
}

}  // namespace corvelle::updater
