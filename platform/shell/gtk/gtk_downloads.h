// Downloads of the windows' web views: accepted only from the origins a window allows, saved in
// the user's download folder under a safe name of their own, and announced when complete.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace corvelle::shell {

class AppCore;

class GtkDownloads {
 public:
  // Takes over every download the context starts, for as long as the returned object lives.
  // `appName` names the sender of the completion notices.
  static std::unique_ptr<GtkDownloads> attach(AppCore& core, WebKitWebContext* context,
                                              std::string appName);
  virtual ~GtkDownloads() = default;
};

}  // namespace corvelle::shell
