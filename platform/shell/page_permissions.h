// Which pages are the service's own, what a page may be granted without a question, and the
// words of a page's desktop notice.
//
// Notifications: the service's own pages, as the top document of the window on an allowed https
// origin (not the built-in pages), get them without a question; the user installed the service's
// program, and the desktop's own notification settings let them mute it. Every other origin and
// every frame is denied silently. Other permissions (camera, location...) are never granted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvelle {
class Url;
}

namespace corvelle::shell {

// A page of the service itself: on an https address that the window allows, other than the
// built-in pages' host. Its zoom is kept, and it may show notifications.
bool isServicePage(const Url& page, bool allowed, std::string_view assetHost);

enum class PagePermission { notifications, other };

struct PermissionAsker {
  const Url* origin = nullptr;  // the origin or address of the document that asks; null: unknown
  bool allowed = false;         // isAllowedUrl passes it
  bool topDocument = false;     // the window's main frame, not a frame inside it
};

bool grantsWithoutQuestion(PagePermission permission, const PermissionAsker& asker,
                           std::string_view assetHost);

// A page's notice title and body are cut to these many bytes (at a character boundary, with an
// ellipsis): a desktop notice is a line or two, and a page must not hand the desktop megabytes.
inline constexpr std::size_t kMaxNoticeTitleBytes = 200;
inline constexpr std::size_t kMaxNoticeBodyBytes = 1000;

// `text` cut to at most `maxBytes` bytes of valid UTF-8; invalid sequences become U+FFFD.
std::string boundedNoticeText(std::string_view text, std::size_t maxBytes);

}  // namespace corvelle::shell
